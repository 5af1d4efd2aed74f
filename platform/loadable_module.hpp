#pragma once
// A module of ours that a library loads only when a host asks for what it holds, so that a
// program that never asks never loads what the module links (a toolkit). The module is found by
// a full path, in the folder of the library that loads it: no search path is looked at, so no
// one but the installer decides what is loaded. Once loaded it stays for the process's life
// (toolkits do not unload cleanly).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder of the loaded library or program whose code or data holds `address`, as the loader
// found it; empty when the loader cannot say (or knows it only by a relative name).
std::filesystem::path FolderOfLoadedCode(const void* address);

// The folder of the platform's own shared library, where modules of ours that a static core
// loads sit beside it (in a build and installed alike); empty when the loader cannot say.
std::filesystem::path FolderOfPlatformLibrary();

// The folder of the running program's own file; empty when the system cannot say.
std::filesystem::path FolderOfRunningProgram();

// The file name of module `name` on this system: "lib<name>.so".
std::filesystem::path ModuleFileName(std::string_view name);

class LoadableModule {
 public:
  // Loads `path`, which must be absolute. Nothing when it cannot be, with the reason in `error`.
  static std::optional<LoadableModule> Load(const std::filesystem::path& path, std::string& error);

  // The address of the C-linkage symbol `name`, null when the module has none.
  void* Symbol(const char* name) const;
  template <typename Function>
  Function* FunctionNamed(const char* name) const {
    return reinterpret_cast<Function*>(Symbol(name));
  }

 private:
  explicit LoadableModule(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
