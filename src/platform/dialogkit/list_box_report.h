#pragma once
// The status report's list over a list box of a dialog: what Report_C writes into in the program.
// Once the dialog is gone every call does nothing.
#include "platform/dialogkit/controls.h"
#include "support/status_report.h"

class ListBoxReport final : public ReportList {
public:
  explicit ListBoxReport(TListBox list) : list_(list) {}
  int Add_Line(const char* text) override;
  int Count() const override;
  void Select(int index) override;
  int Get_Line(int index, std::string& out) const override;
  void Clear() override;

private:
  TListBox list_;
};
