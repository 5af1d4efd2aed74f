#pragma once
// The registry calls the removal steps make, on a Windows tree's registry file or on the
// running system's own registry. Paths are below HKEY_LOCAL_MACHINE.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "remover/registry_syntax.hpp"

namespace remover {

class RegistryKeys {
 public:
  virtual ~RegistryKeys() = default;
  // The key's path as the registry spells it, when the key opens for reading.
  virtual std::optional<std::string> OpenKey(std::string_view path) const = 0;
  virtual bool IsLink(std::string_view path) const = 0;
  // The name of subkey `index`, in the registry's order.
  virtual std::optional<std::string> EnumKey(std::string_view path, size_t index) const = 0;
  virtual std::optional<RegistryValue> QueryValue(std::string_view path, std::string_view name) const = 0;
  // Deletes the key with all its subkeys; a link key goes itself.
  virtual bool DeleteKey(std::string_view path) = 0;
};

}  // namespace remover
