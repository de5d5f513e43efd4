#pragma once
// The user's request that a running job stop ("&Terminate", Ctrl-C). The image builder has its own
// cancel flag; this one reaches the device layer, whose waits for a device (busy answers, a pending
// command, a drive becoming ready) check it after each message pump and end. A job clears it when
// it starts and when it ends.
void Request_Stop();
void Clear_Stop_Request();
bool Stop_Requested();
