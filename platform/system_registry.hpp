#pragma once
// HKEY_LOCAL_MACHINE through the system's own registry API, on a system that has one (Windows).
// Elsewhere there is none: HasSystemRegistry() is false and every call finds nothing. Paths are
// below HKEY_LOCAL_MACHINE ("Enum\USB\VID_1209&PID_7A10").
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool HasSystemRegistry();

// Whether the key opens for reading.
bool MachineKeyOpens(std::string_view path);
// Whether the key is a registry link (its own value leads to another key).
bool MachineKeyIsLink(std::string_view path);
// The name of subkey `index`, nothing when there is none at that index.
std::optional<std::string> MachineSubkeyName(std::string_view path, size_t index);
struct MachineValue {
  uint32_t type = 0;  // REG_SZ 1, REG_BINARY 3, REG_DWORD 4, ...
  std::vector<uint8_t> bytes;
};
// The value `name` of the key, when it is there and holds at most `limit` bytes.
std::optional<MachineValue> ReadMachineValue(std::string_view path, std::string_view name, size_t limit);
// Deletes the key with all its subkeys; a link key goes itself, without what it leads to.
bool DeleteMachineKey(std::string_view path);

// The system's Windows folder ("C:\WINDOWS"); empty where there is none.
std::filesystem::path SystemWindowsFolder();

}  // namespace platform
