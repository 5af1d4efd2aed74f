#pragma once
// Setting and clearing the process's environment variables in tests, on every system.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zolaria::testing {

inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}
inline void SetEnv(const std::string& name, const std::filesystem::path& value) { SetEnv(name, value.string()); }
inline void SetEnv(const std::string& name, const char* value) { SetEnv(name, std::string(value)); }

inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");  // an empty value removes it there
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace zolaria::testing
