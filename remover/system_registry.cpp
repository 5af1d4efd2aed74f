#include "remover/system_registry.hpp"

#include "platform/system_registry.hpp"

namespace remover {

namespace {
// RegQueryValueEx into a 256-byte buffer, as the removal reads the driver's name.
constexpr size_t kValueLimit = 256;
}  // namespace

std::optional<std::string> SystemRegistry::OpenKey(std::string_view path) const {
  if (!platform::MachineKeyOpens(path)) return std::nullopt;
  return std::string(path);
}

bool SystemRegistry::IsLink(std::string_view path) const { return platform::MachineKeyIsLink(path); }

std::optional<std::string> SystemRegistry::EnumKey(std::string_view path, size_t index) const {
  return platform::MachineSubkeyName(path, index);
}

std::optional<RegistryValue> SystemRegistry::QueryValue(std::string_view path, std::string_view name) const {
  auto read = platform::ReadMachineValue(path, name, kValueLimit);
  if (!read) return std::nullopt;
  RegistryValue value;
  value.name = std::string(name);
  value.type = read->type;
  value.bytes = std::move(read->bytes);
  // The ANSI calls give strings as bytes of the code page, not as UTF-16.
  if (value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz) {
    value.written_as_text = true;
    value.text.assign(value.bytes.begin(), value.bytes.end());
  }
  return value;
}

bool SystemRegistry::DeleteKey(std::string_view path) { return platform::DeleteMachineKey(path); }

}  // namespace remover
