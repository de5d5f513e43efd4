/*
 * Forwards the report's calls to a list box, turning negative results into -1 or a count of 0, and
 * null text into an empty line.
 */
#include "platform/dialogkit/list_box_report.h"

int ListBoxReport::Add_Line(const char* text) { return list_.Add_String(text ? text : "") < 0 ? -1 : 0; }

int ListBoxReport::Count() const {
  const int n = list_.Get_Count();
  return n < 0 ? 0 : n;
}

void ListBoxReport::Select(int index) { list_.Set_Sel_Index(index); }

int ListBoxReport::Get_Line(int index, std::string& out) const {
  return list_.Get_String(index, out) < 0 ? -1 : 0;
}

void ListBoxReport::Clear() { list_.Clear_List(); }
