#include "platform/system_registry.hpp"

// No system registry here: a Windows tree's registry is a file (remover/registry_file.hpp).
namespace platform {

bool HasSystemRegistry() { return false; }
bool MachineKeyOpens(std::string_view) { return false; }
bool MachineKeyIsLink(std::string_view) { return false; }
std::optional<std::string> MachineSubkeyName(std::string_view, size_t) { return std::nullopt; }
std::optional<MachineValue> ReadMachineValue(std::string_view, std::string_view, size_t) { return std::nullopt; }
bool DeleteMachineKey(std::string_view) { return false; }
std::filesystem::path SystemWindowsFolder() { return {}; }

}  // namespace platform
