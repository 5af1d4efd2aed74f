#pragma once
// What a Qt program makes at start, right after its QApplication and before its first window:
// the GUI thread's window messages delivered by Qt, message boxes and the wait cursor shown with
// Qt. At the end the message boxes go back to the port there was before and the wait cursor to none.
#include <memory>

#include "platform/qt/message_pump.hpp"
#include "platform/qt/qt_ports.hpp"

namespace platform::qt {

class QtPlatform {
 public:
  QtPlatform();
  ~QtPlatform();
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;
  MessageLoop& loop() { return loop_.loop(); }

 private:
  QtMessageLoop loop_;
  std::shared_ptr<MessageBoxPort> previous_boxes_;
};

}  // namespace platform::qt
