#pragma once
// The running system's registry (HKEY_LOCAL_MACHINE) through its registry API, where it has one.
#include "remover/registry_keys.hpp"

namespace remover {

class SystemRegistry final : public RegistryKeys {
 public:
  std::optional<std::string> OpenKey(std::string_view path) const override;
  bool IsLink(std::string_view path) const override;
  std::optional<std::string> EnumKey(std::string_view path, size_t index) const override;
  std::optional<RegistryValue> QueryValue(std::string_view path, std::string_view name) const override;
  bool DeleteKey(std::string_view path) override;
};

}  // namespace remover
