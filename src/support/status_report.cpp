/*
 * Appends text to a report's list and keeps the newest line selected; without a list it does
 * nothing.
 */
#include "support/status_report.h"

#include <string>

void Put_Status(Report_C* report, const char* line, const char* detail) {
  if (!report || !report->List) return;
  ReportList* list = report->List;
  list->Add_Line(line ? line : "");
  if (detail) list->Add_Line((std::string("  ") + detail).c_str());
  list->Select(list->Count() - 1);
}
