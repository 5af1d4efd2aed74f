#include "platform/qt/qt_platform.hpp"

namespace platform::qt {

QtPlatform::QtPlatform() : previous_boxes_(CurrentMessageBoxPort()) {
  SetMessageBoxPort(std::make_shared<QtMessageBox>());
  SetCursorPort(std::make_shared<QtWaitCursor>());
}

QtPlatform::~QtPlatform() {
  SetCursorPort(nullptr);
  SetMessageBoxPort(previous_boxes_);
}

}  // namespace platform::qt
