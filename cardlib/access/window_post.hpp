#pragma once
// Posting a message to a window of the library's callers; a window handle of 0 is nobody.
#include <cstdint>

#include "cardlib/access/device_state.hpp"

namespace cardlib {

void PostToWindow(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace cardlib
