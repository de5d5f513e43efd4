#pragma once
// The event pump behind Service_Messages: handles the events already waiting and returns at once;
// without an application object it does nothing. Installed with Set_Message_Pump(Qt_Message_Pump).
void Qt_Message_Pump();
