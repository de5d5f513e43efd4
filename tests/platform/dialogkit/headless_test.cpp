// The kit without an application object, and the pump with one but nothing waiting.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "platform/dialogkit/error_display.h"
#include "platform/dialogkit/qt_message_pump.h"
#include "support/message_pump.h"

// The pump is installed even though no application object exists. It must then report 0 handled
// messages and not touch Qt's event queue.
TEST(Headless, ThePumpDoesNothingWithoutAnApplication) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  Set_Message_Pump(Qt_Message_Pump);
  EXPECT_EQ(Service_Messages(), 0);
  // The installed pump is shared state that outlasts this test, so it is removed before the next
  // one runs.
  Set_Message_Pump(nullptr);
}

TEST(Headless, MessagesGoToStandardErrorWithoutAnApplication) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  DialogErrorDisplay display;
  testing::internal::CaptureStderr();
  display.Message_Box(nullptr, "User Message", "Unable to unlock the cd device");
  const char* lines[] = {"Program Error", "   Unable to add item"};
  display.List_Dialog(nullptr, lines, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "User Message\n   Unable to unlock the cd device\nProgram Error\n   Unable to add item\n");
}

TEST(Headless, ThePumpHandlesWhatIsWaitingAndReturnsAtOnce) {
  int argc = 1;
  char name[] = "headless_test";
  // QCoreApplication keeps using argc and argv, so they are declared first and destroyed after it.
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  Set_Message_Pump(Qt_Message_Pump);
  int ran = 0;
  // A queued call waits as an event, so ran stays 0 until the pump runs it.
  QMetaObject::invokeMethod(&app, [&] { ++ran; }, Qt::QueuedConnection);
  QTimer later;
  later.setSingleShot(true);
  later.start(10000);  // something due much later must not hold the pump
  QElapsedTimer clock;
  clock.start();
  Service_Messages();
  EXPECT_EQ(ran, 1);
  // One pass that waited for the 10000 ms timer would break the 1000 ms limit by itself.
  for (int i = 0; i < 1000; ++i) Service_Messages();
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(ran, 1);
  Set_Message_Pump(nullptr);
}
