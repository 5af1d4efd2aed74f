#include "platform/system_registry.hpp"

#include "platform/win32/system.hpp"

namespace platform {
namespace {

// The ANSI forms take the names as the remover's string table spells them.
class Key {
 public:
  Key(std::string_view path, REGSAM access, DWORD options = 0) {
    const std::string name(path);
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), options, access, &key_) != 0) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

constexpr DWORD kRegLink = 6;  // REG_LINK

// NtDeleteKey deletes the key a handle names; with REG_OPTION_OPEN_LINK that is the link itself.
using NtDeleteKeyFunction = LONG(WINAPI*)(HANDLE);

}  // namespace

bool HasSystemRegistry() { return true; }

bool MachineKeyOpens(std::string_view path) { return static_cast<bool>(Key(path, KEY_READ)); }

bool MachineKeyIsLink(std::string_view path) {
  Key key(path, KEY_QUERY_VALUE, REG_OPTION_OPEN_LINK);
  if (!key) return false;
  DWORD type = 0;
  return ::RegQueryValueExW(key.get(), L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == 0 && type == kRegLink;
}

std::optional<std::string> MachineSubkeyName(std::string_view path, size_t index) {
  Key key(path, KEY_READ);
  if (!key) return std::nullopt;
  char name[257] = {};  // names of up to 256 characters
  DWORD length = sizeof name;
  if (::RegEnumKeyExA(key.get(), static_cast<DWORD>(index), name, &length, nullptr, nullptr, nullptr, nullptr) != 0)
    return std::nullopt;
  return std::string(name, length);
}

std::optional<MachineValue> ReadMachineValue(std::string_view path, std::string_view name, size_t limit) {
  Key key(path, KEY_READ);
  if (!key) return std::nullopt;
  MachineValue value;
  value.bytes.resize(limit);
  DWORD size = static_cast<DWORD>(limit);
  DWORD type = 0;
  const std::string value_name(name);
  if (::RegQueryValueExA(key.get(), value_name.c_str(), nullptr, &type, value.bytes.data(), &size) != 0)
    return std::nullopt;  // also a value larger than the limit (ERROR_MORE_DATA)
  value.type = type;
  value.bytes.resize(size);
  return value;
}

bool DeleteMachineKey(std::string_view path) {
  if (MachineKeyIsLink(path)) {
    Key link(path, DELETE, REG_OPTION_OPEN_LINK);
    const auto delete_key = reinterpret_cast<NtDeleteKeyFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    return link && delete_key != nullptr && delete_key(link.get()) == 0;
  }
  const std::string name(path);
  // Windows 95 and 98 delete a key with its subkeys; RegDeleteTree does so here.
  return ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, name.c_str()) == 0;
}

std::filesystem::path SystemWindowsFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
  return length > 0 && length <= MAX_PATH ? std::filesystem::path(folder) : std::filesystem::path();
}

}  // namespace platform
