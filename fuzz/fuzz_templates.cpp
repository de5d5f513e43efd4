// libFuzzer entry: resource scripts through the dialog template parser. A script that parses gives
// controls of a known kind with ids and places in range, and the templates written out again as a
// script (every style as bare bits, every text quoted) parse to the same templates. A script that
// does not parse names the line of its fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/dialogkit/dialog_template.h"

namespace {

// The signed and unsigned 16-bit ranges together, so both -1 and 65535 pass.
bool In_Range(int v) { return v >= -32768 && v <= 65535; }

// A quote is doubled and a backslash, newline or tab is escaped, so a"b becomes "a""b". Other
// bytes go through unchanged.
std::string Quoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"') s += "\"\"";
    else if (c == '\\') s += "\\\\";
    else if (c == '\n') s += "\\n";
    else if (c == '\t') s += "\\t";
    else s += c;
  }
  return s + '"';
}

// Exactly these bits, whatever the statement would add: the bits, then NOT all others.
std::string Bits(uint32_t style) {
  char text[48];
  // Style 0x50000000 gives "0x50000000 | NOT 0xAFFFFFFF". The NOT part clears default bits that a
  // plain OR would leave set. The longest result is 27 characters, well within the buffer.
  std::snprintf(text, sizeof text, "0x%X | NOT 0x%X", style, ~style);
  return text;
}

std::string Rect(int x, int y, int w, int h) {
  return std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h);
}

// Each control is written as a generic CONTROL statement, whatever form it had in the input. Kind
// is not written, so the second parse has to find it again from the class name and style.
std::string Script_Of(const std::vector<DialogTemplate>& dialogs) {
  std::string s;
  for (const DialogTemplate& d : dialogs) {
    s += Quoted(d.Name) + " DIALOG " + Rect(d.X, d.Y, d.Width, d.Height) + "\n";
    if (!d.Caption.empty()) s += "CAPTION " + Quoted(d.Caption) + "\n";
    // Written when either half is set, since Same compares both; a size without a face gets an
    // empty quoted name.
    if (d.Font_Size != 0 || !d.Font_Face.empty())
      s += "FONT " + std::to_string(d.Font_Size) + ", " + Quoted(d.Font_Face) + "\n";
    if (!d.Class_Name.empty()) s += "CLASS " + Quoted(d.Class_Name) + "\n";
    s += "STYLE " + Bits(d.Style) + "\nBEGIN\n";
    for (const ControlTemplate& c : d.Controls)
      s += "  CONTROL " + Quoted(c.Text) + ", " + std::to_string(c.Id) + ", " + Quoted(c.Class_Name) + ", " +
           Bits(c.Style) + ", " + Rect(c.X, c.Y, c.Width, c.Height) + ", " + Bits(c.Ex_Style) + "\n";
    s += "END\n";
  }
  return s;
}

// Line is left out of the comparison because the rewritten script lays its statements out
// differently.
bool Same(const ControlTemplate& a, const ControlTemplate& b) {
  return a.Kind == b.Kind && a.Class_Name == b.Class_Name && a.Text == b.Text && a.Id == b.Id &&
         a.Style == b.Style && a.Ex_Style == b.Ex_Style && a.X == b.X && a.Y == b.Y && a.Width == b.Width &&
         a.Height == b.Height;
}

bool Same(const DialogTemplate& a, const DialogTemplate& b) {
  if (a.Name != b.Name || a.X != b.X || a.Y != b.Y || a.Width != b.Width || a.Height != b.Height ||
      a.Style != b.Style || a.Caption != b.Caption || a.Class_Name != b.Class_Name ||
      a.Font_Size != b.Font_Size || a.Font_Face != b.Font_Face || a.Controls.size() != b.Controls.size())
    return false;
  // The sizes were found equal above, so the index stays inside both lists.
  for (size_t i = 0; i < a.Controls.size(); ++i)
    if (!Same(a.Controls[i], b.Controls[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  std::vector<DialogTemplate> dialogs;
  std::string error;
  if (Parse_Templates(script, dialogs, error) != 0) {
    int line = 0;
    FUZZ_CHECK(std::sscanf(error.c_str(), "line %d: ", &line) == 1);
    int lines = 1;
    for (char c : script) lines += c == '\n';
    FUZZ_CHECK(line >= 1 && line <= lines);
    return 0;
  }
  FUZZ_CHECK(error.empty());
  for (const DialogTemplate& d : dialogs) {
    FUZZ_CHECK(In_Range(d.X) && In_Range(d.Y) && In_Range(d.Width) && In_Range(d.Height) && In_Range(d.Font_Size));
    int previous_line = 0;
    for (const ControlTemplate& c : d.Controls) {
      // Narrower than In_Range: an id has to fit a signed 16-bit value, so 65535 fails here.
      FUZZ_CHECK(c.Id >= -32768 && c.Id <= 32767);
      FUZZ_CHECK(In_Range(c.X) && In_Range(c.Y) && In_Range(c.Width) && In_Range(c.Height));
      FUZZ_CHECK(c.Kind >= ControlKind::Static && c.Kind <= ControlKind::ProgressBar && !c.Class_Name.empty());
      // Controls keep script order. Equal lines pass, as several controls may share one, and the
      // count restarts with each dialog.
      FUZZ_CHECK(c.Line >= previous_line);
      previous_line = c.Line;
    }
  }

  std::vector<DialogTemplate> again;
  // Rewritten text has to parse, even for input that used odd but accepted forms.
  FUZZ_CHECK(Parse_Templates(Script_Of(dialogs), again, error) == 0);
  FUZZ_CHECK(again.size() == dialogs.size());
  // Compared by position, so a change in dialog order fails too; the size check before it keeps
  // again[i] in bounds.
  for (size_t i = 0; i < dialogs.size(); ++i) FUZZ_CHECK(Same(again[i], dialogs[i]));
  return 0;
}
