#pragma once
// Where the program's standard output and standard error go.

namespace platform {

// True when both reach one place where the order of their lines shows: the same terminal,
// pipe or file (2>&1). False when they go to different places, or both to a device that keeps
// nothing (/dev/null). True when it cannot be told.
bool StandardOutputAndErrorMeet();

}  // namespace platform
