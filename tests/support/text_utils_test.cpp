#include <gtest/gtest.h>

#include <string>

#include "support/text_utils.h"

TEST(SplitName, TableOfNames) {
  struct Case {
    const char* in;
    const char* base;
    const char* ext;
  } cases[] = {
      {"C:\\DOCS\\README.TXT", "README", "TXT"}, {"A.B.C", "A.B", "C"}, {"NOTES", "NOTES", ""},
      {"\\DIR.X\\FILE", "FILE", ""},            {"A.B", "A", "B"},     {"FILE.", "FILE", ""},
      {"readme.txt", "README", "TXT"},          {"", "", ""},          {"my_file9.c", "MY_FILE9", "C"},
  };
  for (const Case& c : cases) {
    char *base = nullptr, *ext = nullptr;
    EXPECT_EQ(Split_Name(c.in, &base, &ext), 0);
    EXPECT_STREQ(base, c.base) << c.in;
    EXPECT_STREQ(ext, c.ext) << c.in;
  }
}

TEST(SplitName, LongInputStaysInsideItsBuffers) {
  const std::string longname(1000, 'x');
  char *base = nullptr, *ext = nullptr;
  Split_Name((longname + "." + longname).c_str(), &base, &ext);
  EXPECT_EQ(std::string(base).size(), 256u);
}

TEST(FindNth, VersionSeparator) {
  EXPECT_EQ(Find_Nth("FILE.TXT;1", ';', 1), 8);
  EXPECT_EQ(Find_Nth("FILE.TXT", ';', 1), -1);
  EXPECT_EQ(Find_Nth(";1", ';', 1), 0);
  EXPECT_EQ(Find_Nth("A;B;C", ';', 2), 3);
  EXPECT_EQ(Find_Nth("", ';', 1), -1);
}
