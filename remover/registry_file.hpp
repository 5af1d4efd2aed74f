#pragma once
// One hive kept as a text registry file (Wine's system.reg: HKEY_LOCAL_MACHINE). Each key's
// lines are kept exactly as read, so whatever is not deleted is written back byte for byte.
// Key paths are names joined by "\" ("Enum\USB\VID_1209&PID_7A10") and match without regard
// to case. Keys that only appear as part of a longer path exist too, as in the live registry.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remover/registry_syntax.hpp"

namespace remover {

class RegistryFile {
 public:
  // nullopt with a reason in `error` when the text is not a registry file or a line is
  // malformed: such a file is never written back.
  static std::optional<RegistryFile> Parse(std::string_view text, std::string* error = nullptr);
  static std::optional<RegistryFile> Load(const std::filesystem::path& file, std::string* error = nullptr);

  // Opening for reading: the key's path with the spelling the file gives it, links followed.
  std::optional<std::string> OpenKey(std::string_view path) const;
  // The subkey at `index` (in the order the registry lists them), nullopt past the last.
  std::optional<std::string> EnumKey(std::string_view path, size_t index) const;
  std::optional<RegistryValue> QueryValue(std::string_view path, std::string_view name) const;
  // Deletes the key and every key below it; false when it does not exist.
  bool DeleteKey(std::string_view path);

  std::string Text() const;
  bool changed() const { return changed_; }

  // Writes the text to a temporary file beside `file` and renames it over `file`, so the file
  // is either the old one or the new one. Refuses a read-only file.
  bool Save(const std::filesystem::path& file, std::string* error = nullptr) const;

 private:
  struct Section {
    std::vector<std::string> names;
    std::string folded;  // names folded and joined by "\"
    std::string raw;     // its lines with their line ends, blank lines before it included
    std::vector<RegistryValue> values;
    bool link = false;
  };

  struct Resolved {
    std::vector<std::string> names;
    std::string folded;
  };

  bool Exists(const std::string& folded) const;
  bool IsLinkKey(const std::string& folded) const;
  std::optional<std::string> LinkTarget(const std::string& folded) const;
  std::optional<Resolved> Resolve(std::string_view path, bool follow_last) const;
  const std::vector<std::string>* SpellingOf(const std::string& folded) const;

  std::string preamble_;
  std::vector<Section> sections_;
  bool changed_ = false;
};

}  // namespace remover
