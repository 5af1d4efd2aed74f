#include "platform/loadable_module.hpp"

#include "platform/win32/system.hpp"

namespace platform {
namespace {

std::filesystem::path ModulePath(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace

std::filesystem::path FolderOfLoadedCode(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return {};
  const std::filesystem::path file = ModulePath(module);
  if (!file.is_absolute()) return {};
  return file.lexically_normal().parent_path();
}

std::filesystem::path FolderOfRunningProgram() { return ModulePath(nullptr).parent_path(); }

std::filesystem::path ModuleFileName(std::string_view name) { return std::string(name) + ".dll"; }

std::optional<LoadableModule> LoadableModule::Load(const std::filesystem::path& path, std::string& error) {
  if (!path.is_absolute()) {
    error = path.string() + ": not a full path";
    return std::nullopt;
  }
  // The module's own DLLs are looked for beside it first, then where the system looks.
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    error = path.string() + ": " + win32::ErrorText(::GetLastError());
    return std::nullopt;
  }
  return LoadableModule(reinterpret_cast<void*>(module));
}

void* LoadableModule::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
