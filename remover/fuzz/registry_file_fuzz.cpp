// Fuzz target for the text registry file: any bytes as system.reg. What is accepted must come
// back byte for byte, its keys must enumerate within what the text names, and deleting a key
// must leave text that reads back as the same keys.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "remover/registry_file.hpp"

namespace {

using remover::RegistryFile;

constexpr size_t kMaxKeys = 64;  // keys walked per input; links can make the tree endless
constexpr size_t kMaxDepth = 8;
constexpr size_t kMaxDeletes = 6;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "registry file invariant broken: %s\n", what);
  std::abort();
}

// Every subkey, depth first, as paths from the root in the file's spelling.
void Walk(const RegistryFile& file, const std::string& path, size_t depth, size_t headers,
          std::vector<std::string>& keys) {
  size_t count = 0;
  std::string previous;
  for (size_t i = 0;; ++i) {
    const auto name = file.EnumKey(path, i);
    if (!name) break;
    Check(++count <= headers, "more subkeys than key headers");
    Check(!name->empty() && name->find('\\') == std::string::npos, "subkey is one non-empty name");
    Check(previous.empty() || remover::FoldCase(previous) < remover::FoldCase(*name), "subkeys in name order, once");
    previous = *name;
    const std::string child = path.empty() ? *name : path + "\\" + *name;
    if (keys.size() >= kMaxKeys) return;
    keys.push_back(child);
    if (depth + 1 < kMaxDepth) Walk(file, child, depth + 1, headers, keys);
  }
  Check(!file.EnumKey(path, count + 1).has_value() && !file.EnumKey(path, SIZE_MAX).has_value(),
        "nothing past the last subkey");
}

std::vector<std::string> Keys(const RegistryFile& file, size_t headers) {
  std::vector<std::string> keys;
  Walk(file, "", 0, headers, keys);
  return keys;
}

// What a reader sees of a key: where it opens, its subkeys and default value.
std::string Describe(const RegistryFile& file, const std::string& path) {
  std::string out;
  const auto opened = file.OpenKey(path);
  out += opened ? "open " + *opened : "closed";
  if (file.IsLink(path)) out += "|link";
  for (size_t i = 0; i < kMaxKeys; ++i) {
    const auto name = file.EnumKey(path, i);
    if (!name) break;
    out += "|" + *name;
  }
  if (const auto value = file.QueryValue(path, "")) out += "|@=" + value->AsText();
  return out;
}

size_t HeaderCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; (pos = text.find('[', pos)) != std::string_view::npos; ++pos) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto file = RegistryFile::Parse(text, &error);
  if (!file) {
    Check(!error.empty(), "a refusal says why");
    return 0;
  }
  Check(file->Text() == text, "text comes back byte for byte");
  Check(!file->changed(), "reading changes nothing");
  Check(file->OpenKey("") == std::string(), "the root opens");

  const size_t headers = HeaderCount(text);
  const auto keys = Keys(*file, headers);
  for (const auto& key : keys) {
    if (text.find("#link") == std::string_view::npos) Check(file->OpenKey(key).has_value(), "a listed key opens");
    if (const auto value = file->QueryValue(key, "")) (void)value->AsText();
  }

  for (size_t k = 0; k < keys.size() && k < kMaxDeletes; ++k) {
    RegistryFile edited = *file;
    if (!edited.DeleteKey(keys[k])) continue;
    Check(edited.changed(), "a deletion is a change");
    const std::string written = edited.Text();
    const auto again = RegistryFile::Parse(written, &error);
    Check(again.has_value(), "text after a deletion reads back");
    Check(again->Text() == written, "text after a deletion comes back byte for byte");
    if (text.find("#link") == std::string_view::npos) Check(!edited.OpenKey(keys[k]).has_value(), "a deleted key is gone");
    const size_t written_headers = HeaderCount(written);
    const auto edited_keys = Keys(edited, written_headers);
    Check(edited_keys == Keys(*again, written_headers), "read back, the same keys");
    for (const auto& key : edited_keys)
      Check(Describe(edited, key) == Describe(*again, key), "read back, each key the same");
    for (const auto& key : keys)
      Check(Describe(edited, key) == Describe(*again, key), "read back, the old keys the same");
  }
  return 0;
}
