/*
 * Table-driven checks of three text helpers: Split_Name takes a path apart, Find_Nth locates a
 * character, and Visible_Text makes text fit to print. Most rows are edge cases such as empty
 * input, missing parts and overlong or malformed bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/text_utils.h"

TEST(SplitName, TableOfNames) {
  // The directory is dropped first, then the last dot of the name divides it, so the dot in
  // \DIR.X\FILE does not count. Both parts come back in upper case, and a missing part is an empty
  // string, not null.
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
  // The base is cut to 256 characters although 1000 were given.
  EXPECT_EQ(std::string(base).size(), 256u);
}

TEST(FindNth, VersionSeparator) {
  // The result is an index from 0, while the occurrence counts from 1; -1 means there are not that
  // many.
  EXPECT_EQ(Find_Nth("FILE.TXT;1", ';', 1), 8);
  EXPECT_EQ(Find_Nth("FILE.TXT", ';', 1), -1);
  EXPECT_EQ(Find_Nth(";1", ';', 1), 0);
  EXPECT_EQ(Find_Nth("A;B;C", ';', 2), 3);
  EXPECT_EQ(Find_Nth("", ';', 1), -1);
}

TEST(VisibleText, WhatATerminalWouldActOnIsShownAsHex) {
  // A max of size_t(-1) sets no limit. The row with 32 stands for a fixed-width field with no
  // terminator, where reading must stop before the next field.
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"PHOTOS_2024", size_t(-1), "PHOTOS_2024"},
      {"\\DOCS\\README.TXT;1", size_t(-1), "\\DOCS\\README.TXT;1"},  // backslashes stay as they are
      {"\x1b[2J\x1b]0;owned\x07", size_t(-1), "\\x1b[2J\\x1b]0;owned\\x07"},
      {"tab\there\nnew\rret\x7f", size_t(-1), "tab\\x09here\\x0anew\\x0dret\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x80", size_t(-1), "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x80"},
      {"\xc2\x9b" "31m", size_t(-1), "\\xc2\\x9b31m"},       // C1 CSI in UTF-8
      {"\x9b" "31m\xff", size_t(-1), "\\x9b31m\\xff"},          // C1 CSI as one byte, a stray byte
      {"\xc0\xaf \xed\xa0\x80 \xe2\x82", size_t(-1), "\\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},  // overlong, surrogate, cut
      {"VOLUME_ID_OF_32_CHARACTERS_EXACT" "NEXT FIELD", 32, "VOLUME_ID_OF_32_CHARACTERS_EXACT"},
      {"", size_t(-1), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Visible_Text(c.in.c_str(), c.max), c.out) << c.in;
  EXPECT_EQ(Visible_Text(nullptr), "");
}
