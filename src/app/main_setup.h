#pragma once
// The main window's set-up without its widgets: start the device layer, make the item table, the
// status report, the default setup and the disc information, and ready the writer.
#include "app/main_state.h"

// -1 when the device layer could not be started ("Unable to initialize the SCSI tools" is queued and
// shown); the caller then closes. With ready_writer the writer is readied and its tray locked when
// the unit is ready, as at the desktop program's start.
int16_t Main_Setup(MainState& state, ReportList* report_list, MainUi& ui, bool ready_writer);
