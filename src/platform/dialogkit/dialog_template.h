#pragma once
// Dialog templates as written in resource scripts, and the parser of the script subset the
// program's templates use: DIALOG with STYLE, CAPTION, FONT and CLASS, and the controls CONTROL,
// LTEXT, EDITTEXT, LISTBOX, COMBOBOX, PUSHBUTTON, DEFPUSHBUTTON, GROUPBOX, AUTOCHECKBOX and
// AUTORADIOBUTTON, and the common control class msctls_progress32 (a progress bar) by CONTROL. Places and sizes stay in dialog units; the kit turns them into pixels.
#include <cstdint>
#include <string>
#include <vector>

enum class ControlKind {
  Static,
  Edit,
  ListBox,
  ComboBox,
  PushButton,  // a default push button too: its style says BS_DEFPUSHBUTTON
  CheckBox,
  RadioButton,
  GroupBox,        // a box, with or without a title
  HorizontalLine,  // shade lines
  VerticalLine,
  ProgressBar,  // class "msctls_progress32"
};

struct ControlTemplate {
  ControlKind Kind = ControlKind::Static;
  std::string Class_Name;  // as written ("BUTTON" for PUSHBUTTON and its kin)
  std::string Text;
  int Id = -1;
  uint32_t Style = 0;  // with the statement's default bits, WS_CHILD and WS_VISIBLE included
  uint32_t Ex_Style = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  int Line = 0;  // where the control stands in its script
};

struct DialogTemplate {
  std::string Name;
  int X = 0, Y = 0, Width = 0, Height = 0;
  uint32_t Style = 0;
  std::string Caption;
  std::string Class_Name;
  int Font_Size = 0;  // 0 when the template names no font
  std::string Font_Face;
  std::vector<ControlTemplate> Controls;  // in template order, which is also the tab order
};

// Parses every DIALOG of a script into out. Returns 0, or -1 with error naming the line and the
// fault ("line 7: unknown style word WS_FOO"); out then holds the dialogs before the faulty one.
int Parse_Templates(const std::string& script, std::vector<DialogTemplate>& out, std::string& error);

// Reads the named template from the program's resources (file :/templates/<name in lower case>.rc).
// Returns 0, or -1 after queuing a program error naming the template and the fault.
int Load_Template(const char* name, DialogTemplate& out);
