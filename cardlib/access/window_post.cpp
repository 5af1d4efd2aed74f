#include "cardlib/access/window_post.hpp"

namespace cardlib {

// Interim until the platform's window messages are merged.
void PostToWindow(WindowHandle, uint32_t, uintptr_t, intptr_t) {}

}  // namespace cardlib
