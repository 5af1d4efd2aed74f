#pragma once
// One hive kept as a text registry file (Wine's system.reg: HKEY_LOCAL_MACHINE). The file's text
// is kept as read and each key's lines are a range of it, so whatever is not deleted is written
// back byte for byte. Key paths are names joined by "\" ("Enum\USB\VID_1209&PID_7A10") and match
// without regard to case. Keys that only appear as part of a longer path exist too, as in the
// live registry.
//
// An index of the keys (each key's subkeys sorted by folded name, its own sections, and
// KeyTreeIndex: the first section at or below it, the subkeys still there) makes a lookup cost the depth of the path times the logarithm of the
// key count, an enumeration step that logarithm, and a deletion that logarithm per key deleted,
// so a whole removal stays n log n. A key's spelling is
// the one the first section at or below it gives, as a fresh read of the text would give it.
// Values are decoded when asked for; reading only checks them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "remover/key_tree_index.hpp"
#include "remover/registry_syntax.hpp"

namespace remover {

// Far more than any registry; a larger file (or /dev/zero) is not one.
inline constexpr size_t kMaxRegistryBytes = size_t{256} << 20;

class RegistryFile {
 public:
  // nullopt with a reason in `error` when the text is not a registry file or a line is
  // malformed: such a file is never written back.
  static std::optional<RegistryFile> Parse(std::string_view text, std::string* error = nullptr);
  // Reads a regular file of at most `limit` bytes without following a link and without blocking;
  // the error names the file.
  static std::optional<RegistryFile> Load(const std::filesystem::path& file, std::string* error = nullptr,
                                          size_t limit = kMaxRegistryBytes);

  // Opening for reading: the key's path with the spelling the file gives it, links followed.
  std::optional<std::string> OpenKey(std::string_view path) const;
  // Whether the key is itself a link (the keys above it followed); false when it does not exist.
  bool IsLink(std::string_view path) const;
  // The subkey at `index` (in the order the registry lists them), nullopt past the last.
  std::optional<std::string> EnumKey(std::string_view path, size_t index) const;
  std::optional<RegistryValue> QueryValue(std::string_view path, std::string_view name) const;
  // Deletes the key and every key below it; a key that is a link goes itself, what it leads to
  // stays. False when it does not exist.
  bool DeleteKey(std::string_view path);

  std::string Text() const;
  // The text in order as a few ranges, for writing without a copy.
  std::vector<std::string_view> Pieces() const;
  bool changed() const { return changed_; }

  // Writes the text to a temporary file beside `file` and renames it over `file`, so the file
  // is either the old one or the new one. Refuses a read-only file, and a file that is a link.
  bool Save(const std::filesystem::path& file, std::string* error = nullptr) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Node {
    uint32_t parent = kNone;
    uint32_t name_at = 0, name_size = 0;  // folded name in names_
    uint32_t depth = 0;
    uint32_t children_at = 0, children_count = 0;  // in children_, sorted by folded name
    uint32_t sections_at = 0, sections_count = 0;  // own sections in own_sections_, in file order
    uint32_t added = kNone;  // a section made for it when its last subkey went
    bool link = false;
    bool gone = false;
  };

  struct Section {
    uint32_t begin = 0;   // its text starts here (blank lines before the header included)
    uint32_t header = 0;  // the header line
    uint32_t node = 0;
    bool link = false;
    bool gone = false;
    bool added = false;  // its text is in added_, made after a deletion
  };

  static std::optional<RegistryFile> FromText(std::string text, std::string* error);
  void BuildIndex();

  std::string_view NameOf(uint32_t node) const { return {names_.data() + nodes_[node].name_at, nodes_[node].name_size}; }
  uint32_t FindChild(uint32_t node, std::string_view folded) const;
  std::optional<uint32_t> Lookup(const std::vector<std::string>& names) const;
  std::optional<uint32_t> Resolve(std::string_view path, bool follow_last) const;
  std::optional<std::string> LinkTarget(uint32_t node) const;

  std::string_view SectionText(uint32_t slot) const;
  std::vector<std::string> HeaderNames(uint32_t slot) const;
  std::vector<std::string> Spelling(uint32_t node) const;
  template <typename Fn>
  void ForEachValue(uint32_t slot, Fn&& fn) const;

  // The first live section at or below a node.
  uint32_t FirstSection(uint32_t node) const { return index_.Least(node); }
  void SetOwnFirst(uint32_t node);
  // The live subkeys of a node.
  void ChildGone(uint32_t parent, uint32_t child);
  uint32_t LiveChild(uint32_t node, size_t index) const;

  std::string text_;
  uint32_t preamble_end_ = 0;
  std::vector<Section> sections_;
  std::unordered_map<uint32_t, std::string> added_;  // by section slot

  std::string names_;
  std::vector<Node> nodes_;  // nodes_[0] is the hive's root
  std::vector<uint32_t> children_;
  std::vector<uint32_t> own_sections_;
  KeyTreeIndex index_;  // over nodes_, each node's value its first own section
  bool changed_ = false;
};

}  // namespace remover
