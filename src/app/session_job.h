#pragma once
// The session job behind "Add Session" / "Verify CD": collect, finish, produce the image, write it to
// the CD, release the writer, verify, clean up. Runs on the caller's thread; the builder's loops pump
// messages, so "Terminate" can set the cancel flag meanwhile.
#include "app/main_state.h"

// 0 when every stage that ran succeeded and every verified file matched, else -1 (the main window
// ignores it; the command-line front end makes it its exit status).
int16_t Session_Job(MainState& state, MainUi& ui);
