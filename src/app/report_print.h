#pragma once
// Printing and clearing the status report. The printer is STARLOOM_PRINTER: a file path, or
// "|command arg ..." started without a shell that receives the text on its standard input; "|lp" when
// unset.
#include "support/error_queue.h"
#include "support/status_report.h"

// Heading, every line of the list, a form feed; newlines go out as carriage return and line feed.
void Print_Report(ReportList* list, WindowHandle owner);
void Clear_Report(ReportList* list);
