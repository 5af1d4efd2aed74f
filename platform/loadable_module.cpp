#include "platform/loadable_module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace platform {

std::filesystem::path FolderOfLoadedCode(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  // A relative name was taken against the folder current when the object was loaded, which may
  // not be the current one now.
  const std::filesystem::path file(info.dli_fname);
  if (!file.is_absolute()) return {};
  return file.lexically_normal().parent_path();
}

namespace {
const char kPlatformAnchor = 0;  // an address inside this library
}  // namespace

std::filesystem::path FolderOfPlatformLibrary() { return FolderOfLoadedCode(&kPlatformAnchor); }

std::filesystem::path FolderOfRunningProgram() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path ModuleFileName(std::string_view name) { return "lib" + std::string(name) + ".so"; }

std::optional<LoadableModule> LoadableModule::Load(const std::filesystem::path& path, std::string& error) {
  if (!path.is_absolute()) {
    error = path.string() + ": not a full path";
    return std::nullopt;
  }
  // RTLD_LOCAL: the module's names stay its own; RTLD_NOW: a missing piece fails here, not later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : path.string() + ": cannot be loaded";
    return std::nullopt;
  }
  return LoadableModule(handle);
}

void* LoadableModule::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace platform
