/*
 * Handles waiting events, user input included, so callers can be re-entered.
 */
#include "platform/dialogkit/qt_message_pump.h"

#include <QCoreApplication>

void Qt_Message_Pump() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}
