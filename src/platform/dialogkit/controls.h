#pragma once
// Typed access to the controls of a TDialog by id. A handle names a dialog and an id and finds the
// control each time it is used, so it may be made before the window exists (as a member of the
// dialog) and stays harmless after the window is gone: every call on a missing control does
// nothing and answers -1, 0 or an empty text. Indexes count from 0; -1 means none.
//
// Texts are UTF-8. Calls that fill a caller's buffer take its size, copy at most size - 1 bytes
// without splitting a character, always terminate, and return the bytes copied.
#include <QPointer>
#include <string>
#include <vector>

class QWidget;
class TDialog;

class TControl {
public:
  TControl() = default;
  TControl(TDialog* dialog, int id);

  QWidget* Widget() const;
  bool Valid() const { return Widget() != nullptr; }
  int Id() const { return id_; }
  void Enable(bool on) const;
  bool Is_Enabled() const;

protected:
  QPointer<TDialog> dialog_;
  int id_ = -1;
};

class TListBox : public TControl {
public:
  using TControl::TControl;
  // Adds at the end, or at its sorted place when the list has the sort style. Index or -1.
  int Add_String(const char* text) const;
  // Inserts at index (-1 = at the end) whatever the sort style. Index, or -1 past the end.
  int Insert_String(const char* text, int index) const;
  // Adds the lines at the end in one step, whatever the sort style: a long listing goes in a chunk
  // at a time, not a line at a time. The index of the first, or -1.
  int Append_Strings(const std::vector<std::string>& lines) const;
  // Removes the line; the number of lines left, or -1.
  int Delete_String(int index) const;
  void Clear_List() const;
  int Get_Count() const;
  int Get_String_Len(int index) const;  // bytes, or -1
  int Get_String(int index, std::string& out) const;  // bytes, or -1
  int Get_String(int index, char* buf, int size) const;
  int Get_Sel_Index() const;
  // Selects the line and scrolls it into view; -1 or an index past the end clears the selection
  // (the latter answers -1).
  int Set_Sel_Index(int index) const;
  // How far the lines may scroll sideways, in pixels.
  void Set_Horizontal_Extent(int pixels) const;
  int Get_Horizontal_Extent() const;
};

class TComboBox : public TControl {
public:
  using TControl::TControl;
  // As for a list box; adding never changes the selection (an empty combo stays unselected).
  int Add_String(const char* text) const;
  int Insert_String(const char* text, int index) const;
  int Delete_String(int index) const;
  void Clear_List() const;
  int Get_Count() const;
  int Get_String(int index, std::string& out) const;
  int Get_String(int index, char* buf, int size) const;
  int Get_Sel_Index() const;
  int Set_Sel_Index(int index) const;
  // The text shown in the selection field.
  int Get_Text(std::string& out) const;
  int Get_Text(char* buf, int size) const;
};

class TEdit : public TControl {
public:
  using TControl::TControl;
  int Get_Text(std::string& out) const;
  int Get_Text(char* buf, int size) const;
  int Get_Text_Len() const;
  void Set_Text(const char* text) const;
  // The most bytes of UTF-8 the user can type (so a non-ASCII text fits the same byte field); 0
  // returns to the default.
  void Set_Text_Limit(int bytes) const;
  int Get_Text_Limit() const;
  // Typed letters turn into capitals.
  void Set_Upper_Case(bool on) const;
};

class TButton : public TControl {
public:
  using TControl::TControl;
  void Set_Text(const char* text) const;
  int Get_Text(std::string& out) const;
};

// Check boxes and radio buttons: state 1 checked, 0 not.
class TCheckBox : public TControl {
public:
  using TControl::TControl;
  int Get_Check() const;
  // Unchecking the checked radio of a group leaves the group with none checked.
  void Set_Check(int state) const;
  void Check() const { Set_Check(1); }
  void Uncheck() const { Set_Check(0); }
  void Set_Text(const char* text) const;
};

class TRadioButton : public TCheckBox {
public:
  using TCheckBox::TCheckBox;
};

class TStatic : public TControl {
public:
  using TControl::TControl;
  void Set_Text(const char* text) const;
  int Get_Text(std::string& out) const;
  int Get_Text(char* buf, int size) const;
};

// A progress bar (class msctls_progress32): a range and a position in it. A range whose ends are
// equal shows a busy bar that moves without a position.
class TProgressBar : public TControl {
public:
  using TControl::TControl;
  void Set_Range(int low, int high) const;
  void Set_Pos(int pos) const;  // held inside the range
  int Get_Pos() const;          // -1 without the control
  int Get_Low() const;
  int Get_High() const;
};
