#pragma once
// The system's device calls and setup library as the card library itself makes them. On Windows
// the library imports them (SETUPAPI's class list and its release, KERNEL32's five device calls)
// and looks up the setup library's enumeration and detail by name; while the library is loaded
// the platform's device seats send every path no transport in the process claims through them.
// Each call is made from the library's own code at every use, so whatever its import slots hold
// at that moment (zolpipe puts its own calls there) is what answers.
namespace cardlib {

#ifdef _WIN32
class SystemCalls {
 public:
  SystemCalls();
  ~SystemCalls();
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;
};
#else
// Elsewhere the transports in the process answer every path.
class SystemCalls {};
#endif

}  // namespace cardlib
