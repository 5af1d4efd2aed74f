#include "remover/registry_file.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/confined_path.hpp"

namespace remover {

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// Links only lead within this hive; a target elsewhere does not open.
constexpr std::string_view kMachinePrefix = "\\registry\\machine\\";
constexpr int kMaxLinkHops = 16;

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The line feed has to go first, since a carriage return before it is only then at the end. One of
// each is removed at most.
std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Nothing for a blank line; a NUL is a character like any other, not the line's end.
std::optional<char> FirstNonBlank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return c;
  return std::nullopt;
}

// An empty path is the root and gives an empty list. A leading, trailing or doubled backslash
// makes an empty name, which refuses the whole path.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  size_t start = 0;
  for (;;) {
    const auto sep = path.find('\\', start);
    names.emplace_back(path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (names.back().empty()) return std::nullopt;
    if (sep == std::string_view::npos) return names;
    start = sep + 1;
  }
}

std::string Join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

std::string NewSectionHeader(const std::vector<std::string>& names, std::string_view leading,
                             std::string_view newline) {
  std::vector<std::string> escaped;
  for (const auto& n : names) escaped.push_back(EscapeKeyName(n));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // FILETIME: 100 ns ticks since 1601.
  const auto ticks = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 + 116444736000000000LL);
  char line[96];
  std::snprintf(line, sizeof line, "] %lld", static_cast<long long>(seconds));
  char time[64];
  // The low half is padded to eight digits so that the two halves read as one 64-bit number: high
  // 1 and low 5 give 100000005. The high half needs no padding.
  std::snprintf(time, sizeof time, "#time=%x%08x", static_cast<unsigned>(ticks >> 32),
                static_cast<unsigned>(ticks & 0xFFFFFFFFu));
  return std::string(leading) + "[" + Join(escaped, "\\\\") + line + std::string(newline) + time +
         std::string(newline);
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The line starting at `pos` without its line end, and where the next one starts.
std::string_view LineAt(std::string_view text, size_t pos, size_t& next) {
  const auto nl = text.find('\n', pos);
  next = nl == std::string_view::npos ? text.size() : nl + 1;
  return WithoutLineEnd(text.substr(pos, next - pos));
}

// One value from the line at `pos` on (hex data goes on over lines ending in a backslash); moves
// `pos` past its lines.
struct ValueLines {
  std::vector<std::string_view> lines;
  // One entry longer than lines: the last one is where the line after the gathered ones begins.
  std::vector<size_t> starts;
  size_t used = 0;  // lines the last value took
};

std::optional<RegistryValue> ValueAt(std::string_view text, size_t& pos, size_t end, ValueLines& scratch) {
  auto& lines = scratch.lines;
  auto& starts = scratch.starts;
  lines.clear();
  starts.clear();
  size_t at = pos;
  // Gathers every line the value could take before parsing, and ParseValue then says how many it
  // used. With lines at 10 and 40 and the next at 60, starts is 10, 40, 60, so two used lines move
  // pos to 60 and one moves it to 40. When parsing fails, pos stays where it was.
  do {
    size_t next = 0;
    starts.push_back(at);
    lines.push_back(LineAt(text.substr(0, end), at, next));
    at = next;
  } while (at < end && TrimEnd(lines.back()).ends_with('\\'));
  starts.push_back(at);
  scratch.used = 0;
  auto value = ParseValue(lines, scratch.used);
  if (value) pos = starts[scratch.used];
  return value;
}

}  // namespace


namespace {

// Build-time lookup of a node by its parent and folded name; names live in the arena by offset,
// so the arena may grow while the map is in use.
struct ChildKey {
  uint32_t parent;
  uint32_t at;
  uint32_t size;
};

struct ChildKeyHash {
  // The string object is pointed to, not its characters, so a lookup reads the current buffer
  // after the arena has been reallocated.
  const std::string* arena;
  size_t operator()(const ChildKey& k) const {
    return std::hash<std::string_view>()(std::string_view(arena->data() + k.at, k.size)) ^
           (static_cast<size_t>(k.parent) * 0x9E3779B97F4A7C15ull);
  }
};

struct ChildKeyEqual {
  const std::string* arena;
  bool operator()(const ChildKey& a, const ChildKey& b) const {
    return a.parent == b.parent && std::string_view(arena->data() + a.at, a.size) ==
                                       std::string_view(arena->data() + b.at, b.size);
  }
};

}  // namespace

std::optional<RegistryFile> RegistryFile::Parse(std::string_view text, std::string* error) {
  return FromText(std::string(text), error);
}

std::optional<RegistryFile> RegistryFile::FromText(std::string text_in, std::string* error) {
  // Offsets and slots are kept in 32 bits and kNone marks the lack of one, so each real offset has
  // to stay below it.
  if (text_in.size() >= kNone) {
    SetError(error, "larger than any registry file");
    return std::nullopt;
  }
  RegistryFile file;
  file.text_ = std::move(text_in);
  const std::string_view text = file.text_;

  size_t pos = 0;
  std::string_view first = LineAt(text, 0, pos);
  while (first.ends_with(' ') || first.ends_with('\t')) first.remove_suffix(1);
  if (first != kHeader) {
    SetError(error, "not a registry file (first line is not \"WINE REGISTRY Version 2\")");
    return std::nullopt;
  }

  file.nodes_.emplace_back();  // the root
  std::unordered_map<ChildKey, uint32_t, ChildKeyHash, ChildKeyEqual> lookup(
      64, ChildKeyHash{&file.names_}, ChildKeyEqual{&file.names_});
  // Finds or makes the node for each name on the path, so a header also creates ancestors that
  // have no section of their own. After [Enum\\USB] made nodes 1 and 2, [enum\\PCI] finds node 1
  // again and adds only node 3.
  auto node_for = [&](const std::vector<std::string>& names) {
    uint32_t node = 0;
    for (const auto& name : names) {
      const auto at = static_cast<uint32_t>(file.names_.size());
      // The map compares names by their place in the arena, so the name is appended before the
      // search and cut off again if the node was already there. The size below is taken from the
      // unfolded name, which relies on FoldCase keeping the length.
      file.names_ += FoldCase(name);
      const ChildKey key{node, at, static_cast<uint32_t>(name.size())};
      const auto [it, inserted] = lookup.try_emplace(key, static_cast<uint32_t>(file.nodes_.size()));
      if (inserted) {
        Node child;
        child.parent = node;
        child.name_at = at;
        child.name_size = key.size;
        child.depth = file.nodes_[node].depth + 1;
        file.nodes_.push_back(child);
      } else {
        file.names_.resize(at);
      }
      node = it->second;
    }
    return node;
  };

  size_t line_number = 1;  // of the line at `pos`, counted from 0
  std::optional<size_t> blank_run;
  ValueLines scratch;
  auto fail = [&](size_t line, const char* what) {
    SetError(error, "line " + std::to_string(line + 1) + ": " + what);
    return std::nullopt;
  };
  while (pos < text.size()) {
    size_t next = 0;
    const std::string_view line = LineAt(text, pos, next);
    const std::optional<char> first_char = FirstNonBlank(line);
    if (!first_char) {
      if (!blank_run) blank_run = pos;
      pos = next;
      ++line_number;
      continue;
    }
    const char lead = *first_char;
    if (lead == '[') {
      auto names = ParseKeyHeader(line);
      if (!names) return fail(line_number, "malformed key name");
      Section section;
      // Blank lines directly before a header belong to its section and go with it when it is
      // deleted. With a blank line at 29 and the header at 30, begin is 29 and header 30. A
      // comment line in between resets the run and stays with the section before.
      section.begin = static_cast<uint32_t>(blank_run ? *blank_run : pos);
      section.header = static_cast<uint32_t>(pos);
      section.node = node_for(*names);
      file.sections_.push_back(section);
      pos = next;
      ++line_number;
    } else if (lead == ';') {
      pos = next;
      ++line_number;
    } else if (lead == '#') {
      const std::string_view option = line.substr(line.find('#'));
      if (option.starts_with("#link") && !file.sections_.empty()) file.sections_.back().link = true;
      pos = next;
      ++line_number;
    } else if (lead == '"' || lead == '@') {
      if (file.sections_.empty()) return fail(line_number, "value outside any key");
      const size_t start = line_number;
      // The value is parsed only to check it and find its end; ForEachValue parses it again when
      // it is asked for. Counting the used lines keeps later error messages on the right line.
      if (!ValueAt(text, pos, text.size(), scratch)) return fail(start, "malformed value");
      line_number += scratch.used;
    } else {
      return fail(line_number, "unrecognised line");
    }
    blank_run.reset();
  }
  // The text before the first section belongs to no key, so no deletion removes it. Without
  // sections that is the whole text.
  file.preamble_end_ = file.sections_.empty() ? static_cast<uint32_t>(text.size()) : file.sections_[0].begin;
  lookup = decltype(lookup)(0, ChildKeyHash{&file.names_}, ChildKeyEqual{&file.names_});
  file.names_.shrink_to_fit();
  file.BuildIndex();
  return file;
}

void RegistryFile::BuildIndex() {
  const auto count = static_cast<uint32_t>(nodes_.size());
  // Subkeys, grouped by parent and sorted by folded name.
  for (uint32_t n = 1; n < count; ++n) ++nodes_[nodes_[n].parent].children_count;
  uint32_t at = 0;
  for (auto& node : nodes_) {
    node.children_at = at;
    at += node.children_count;
    node.children_count = 0;
  }
  children_.assign(count > 0 ? count - 1 : 0, 0);
  for (uint32_t n = 1; n < count; ++n) {
    Node& parent = nodes_[nodes_[n].parent];
    children_[parent.children_at + parent.children_count++] = n;
  }
  for (const auto& node : nodes_) {
    const auto begin = children_.begin() + node.children_at;
    std::sort(begin, begin + node.children_count, [this](uint32_t a, uint32_t b) { return NameOf(a) < NameOf(b); });
  }
  // Each node's own sections in file order.
  for (const auto& s : sections_) ++nodes_[s.node].sections_count;
  at = 0;
  for (auto& node : nodes_) {
    node.sections_at = at;
    at += node.sections_count;
    node.sections_count = 0;
  }
  own_sections_.assign(sections_.size(), 0);
  for (uint32_t slot = 0; slot < sections_.size(); ++slot) {
    Node& node = nodes_[sections_[slot].node];
    own_sections_[node.sections_at + node.sections_count++] = slot;
    node.link = node.link || sections_[slot].link;
  }
  std::vector<KeyTreeIndex::Run> runs(count);
  std::vector<uint32_t> firsts(count, kNone);
  for (uint32_t n = 0; n < count; ++n) {
    runs[n] = {nodes_[n].children_at, nodes_[n].children_count};
    if (nodes_[n].sections_count > 0) firsts[n] = own_sections_[nodes_[n].sections_at];
  }
  index_ = KeyTreeIndex(children_, runs, firsts);
}

void RegistryFile::SetOwnFirst(uint32_t node) {
  const Node& n = nodes_[node];
  uint32_t value = kNone;
  if (!n.gone) {
    if (n.sections_count > 0) value = own_sections_[n.sections_at];
    if (n.added != kNone) value = std::min(value, n.added);
  }
  index_.SetValue(node, value);
}

void RegistryFile::ChildGone(uint32_t parent, uint32_t child) {
  const Node& p = nodes_[parent];
  const auto begin = children_.begin() + p.children_at;
  const auto it = std::lower_bound(begin, begin + p.children_count, NameOf(child),
                                   [this](uint32_t c, std::string_view name) { return NameOf(c) < name; });
  index_.RemoveChild(parent, static_cast<uint32_t>(it - begin));
}

uint32_t RegistryFile::LiveChild(uint32_t node, size_t index) const {
  const uint32_t position = index_.PresentChild(node, index);
  return position == KeyTreeIndex::kNone ? kNone : children_[nodes_[node].children_at + position];
}

uint32_t RegistryFile::FindChild(uint32_t node, std::string_view folded) const {
  const Node& n = nodes_[node];
  const auto begin = children_.begin() + n.children_at;
  const auto end = begin + n.children_count;
  const auto it = std::lower_bound(begin, end, folded, [this](uint32_t c, std::string_view name) { return NameOf(c) < name; });
  // The list still holds deleted subkeys, so a match counts only while its node is live.
  if (it == end || NameOf(*it) != folded || nodes_[*it].gone) return kNone;
  return *it;
}

// Follows no links on the way; Resolve uses it for link targets.
std::optional<uint32_t> RegistryFile::Lookup(const std::vector<std::string>& names) const {
  uint32_t node = 0;
  for (const auto& name : names) {
    node = FindChild(node, FoldCase(name));
    if (node == kNone) return std::nullopt;
  }
  return node;
}

std::string_view RegistryFile::SectionText(uint32_t slot) const {
  if (sections_[slot].added) return added_.at(slot);
  // A section ends where the next slot begins, even if that slot is deleted or reused, because
  // begin keeps its value from reading.
  const uint32_t end = slot + 1 < sections_.size() ? sections_[slot + 1].begin : static_cast<uint32_t>(text_.size());
  return std::string_view(text_).substr(sections_[slot].begin, end - sections_[slot].begin);
}

std::vector<std::string> RegistryFile::HeaderNames(uint32_t slot) const {
  const std::string_view raw = SectionText(slot);
  // The arena holds only folded names, so the file's spelling is read again from the header. An
  // added text has no recorded offset, but only blank lines can stand before its bracket.
  const size_t header = sections_[slot].added ? raw.find('[') : sections_[slot].header - sections_[slot].begin;
  size_t next = 0;
  auto names = ParseKeyHeader(LineAt(raw, header, next));
  return names ? std::move(*names) : std::vector<std::string>();
}

// A key without a section of its own takes its spelling from the first section below it, cut to
// the key's depth: Enum at depth 1 comes from [Enum\\USB]. A node other than the root must
// therefore have a live section at or below it, which DeleteKey keeps true.
std::vector<std::string> RegistryFile::Spelling(uint32_t node) const {
  if (node == 0) return {};
  auto names = HeaderNames(FirstSection(node));
  names.resize(nodes_[node].depth);
  return names;
}

template <typename Fn>
void RegistryFile::ForEachValue(uint32_t slot, Fn&& fn) const {
  if (sections_[slot].added) return;
  const std::string_view raw = SectionText(slot);
  size_t pos = 0;
  // Called for pos alone, which it moves past the header line; the section may begin with blank
  // lines before that.
  LineAt(raw, sections_[slot].header - sections_[slot].begin, pos);
  ValueLines scratch;
  while (pos < raw.size()) {
    size_t next = 0;
    const auto lead = FirstNonBlank(LineAt(raw, pos, next));
    if (lead && (*lead == '"' || *lead == '@')) {
      auto value = ValueAt(raw, pos, raw.size(), scratch);
      if (!value) return;  // cannot happen: reading checked every value
      fn(*value);
    } else {
      pos = next;
    }
  }
}

// If the value is set more than once, the last one counts. The result is the path below the
// prefix, so \Registry\Machine\Software gives Software; a target that is the bare prefix gives
// nothing.
std::optional<std::string> RegistryFile::LinkTarget(uint32_t node) const {
  std::optional<std::string> target;
  const Node& n = nodes_[node];
  for (uint32_t k = 0; k < n.sections_count; ++k)
    ForEachValue(own_sections_[n.sections_at + k], [&](const RegistryValue& v) {
      if (v.type == kRegLink && EqualsIgnoringCase(v.name, "SymbolicLinkValue"))
        target = v.written_as_text ? v.text : Utf16LeToUtf8(v.bytes);
    });
  if (!target || target->size() <= kMachinePrefix.size() ||
      FoldCase(target->substr(0, kMachinePrefix.size())) != kMachinePrefix)
    return std::nullopt;
  return target->substr(kMachinePrefix.size());
}

// With follow_last false a link at the end of the path is returned itself, which is how DeleteKey
// and IsLink act on the link and not on its target. Links earlier on the path are followed either
// way: if A leads to C\D, then A\B is looked up as C\D\B.
std::optional<uint32_t> RegistryFile::Resolve(std::string_view path, bool follow_last) const {
  auto wanted = SplitPath(path);
  if (!wanted) return std::nullopt;
  uint32_t node = 0;
  // Counted over the whole path, so links that lead in a circle end in a failed lookup at the
  // seventeenth hop.
  int hops = 0;
  for (size_t i = 0; i < wanted->size(); ++i) {
    node = FindChild(node, FoldCase((*wanted)[i]));
    if (node == kNone) return std::nullopt;
    if (i + 1 == wanted->size() && !follow_last) break;
    while (nodes_[node].link) {
      if (++hops > kMaxLinkHops) return std::nullopt;
      auto target = LinkTarget(node);
      if (!target) return std::nullopt;
      auto names = SplitPath(*target);
      if (!names || names->empty()) return std::nullopt;
      auto found = Lookup(*names);
      if (!found) return std::nullopt;
      node = *found;
    }
  }
  return node;
}

// Returns the path actually reached, after links and in the file's spelling. The root gives an
// empty string, which is not the same as no result.
std::optional<std::string> RegistryFile::OpenKey(std::string_view path) const {
  auto node = Resolve(path, true);
  if (!node) return std::nullopt;
  return Join(Spelling(*node), "\\");
}

bool RegistryFile::IsLink(std::string_view path) const {
  auto node = Resolve(path, false);
  return node && nodes_[*node].link;
}

std::optional<std::string> RegistryFile::EnumKey(std::string_view path, size_t index) const {
  auto node = Resolve(path, true);
  if (!node) return std::nullopt;
  const uint32_t child = LiveChild(*node, index);
  if (child == kNone) return std::nullopt;
  auto names = HeaderNames(FirstSection(child));
  // The section found may be that of a deeper key, so the name is picked by depth: a subkey at
  // depth 2 is the second name of the header.
  const uint32_t depth = nodes_[child].depth;
  if (names.size() < depth) return std::nullopt;  // cannot happen: the section is at or below it
  return std::move(names[depth - 1]);
}

std::optional<RegistryValue> RegistryFile::QueryValue(std::string_view path, std::string_view name) const {
  auto node = Resolve(path, true);
  if (!node) return std::nullopt;
  std::optional<RegistryValue> found;
  const Node& n = nodes_[*node];
  // Sections of one key are read in file order, so a later section also overrides an earlier one.
  for (uint32_t k = 0; k < n.sections_count; ++k)
    ForEachValue(own_sections_[n.sections_at + k], [&](const RegistryValue& v) {
      if (EqualsIgnoringCase(v.name, name)) found = v;  // a later line sets it again
    });
  return found;
}

bool RegistryFile::DeleteKey(std::string_view path) {
  auto found = Resolve(path, false);
  if (!found || *found == 0) return false;
  const uint32_t key = *found;
  // The first section to go is where a parent left without sections gets one of its own.
  const uint32_t first = FirstSection(key);
  if (first == kNone) return false;
  const std::vector<std::string> names = Spelling(key);
  const std::string_view first_raw = SectionText(first);
  const std::string leading(first_raw.substr(0, first_raw.find('[')));
  const std::string newline = first_raw.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  for (uint32_t t = index_.Begin(key); t < index_.End(key); ++t) {
    const uint32_t n = index_.NodeNumbered(t);
    Node& node = nodes_[n];
    if (node.gone) continue;
    node.gone = true;
    for (uint32_t k = 0; k < node.sections_count; ++k) sections_[own_sections_[node.sections_at + k]].gone = true;
    if (node.added != kNone) {
      sections_[node.added].gone = true;
      added_.erase(node.added);
      node.added = kNone;
    }
    SetOwnFirst(n);
  }
  const uint32_t parent = nodes_[key].parent;
  ChildGone(parent, key);
  changed_ = true;

  // The parent stays a key of its own even when nothing else names it.
  if (parent != 0 && FirstSection(parent) == kNone) {
    const std::vector<std::string> parent_names(names.begin(), names.end() - 1);
    Section& section = sections_[first];
    section.gone = false;
    section.added = true;
    section.link = false;
    section.node = parent;
    added_[first] = NewSectionHeader(parent_names, leading, newline);
    nodes_[parent].added = first;
    SetOwnFirst(parent);
  }
  return true;
}

// Joins neighbouring kept sections into one run. With a preamble up to 50, sections at 50, 80 and
// 120 and the end at 150, deleting the second gives 0 to 80 and 120 to 150. The pieces are views
// into this object and hold only until it changes or goes away.
std::vector<std::string_view> RegistryFile::Pieces() const {
  std::vector<std::string_view> pieces;
  const std::string_view text = text_;
  constexpr size_t kNoRun = SIZE_MAX;
  size_t run_begin = 0, run_end = preamble_end_;  // a run of text kept as it is
  auto flush = [&] {
    if (run_end != kNoRun && run_end > run_begin) pieces.push_back(text.substr(run_begin, run_end - run_begin));
    run_begin = run_end = kNoRun;
  };
  for (uint32_t slot = 0; slot < sections_.size(); ++slot) {
    const Section& s = sections_[slot];
    if (s.gone) continue;
    if (s.added) {
      flush();
      pieces.push_back(added_.at(slot));
      continue;
    }
    const size_t end = slot + 1 < sections_.size() ? sections_[slot + 1].begin : text.size();
    if (s.begin != run_end) {
      flush();
      run_begin = s.begin;
    }
    run_end = end;
  }
  flush();
  return pieces;
}

std::string RegistryFile::Text() const {
  std::string out;
  const auto pieces = Pieces();
  size_t size = 0;
  for (const auto p : pieces) size += p.size();
  out.reserve(size);
  for (const auto p : pieces) out += p;
  return out;
}

std::optional<RegistryFile> RegistryFile::Load(const std::filesystem::path& file, std::string* error, size_t limit) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has no parent path, so the current folder is named outright.
  if (folder.empty()) folder = ".";
  std::string text;
  const auto read = platform::ReadFileBelow(folder, file.filename(), limit, text);
  if (!read.ok()) {
    SetError(error, read.message);
    return std::nullopt;
  }
  std::string reason;
  auto parsed = FromText(std::move(text), &reason);
  if (!parsed) SetError(error, file.string() + ": " + reason);
  return parsed;
}

// Writes the pieces without joining them first. It leaves changed() as it was, so a saved file
// still counts as changed.
bool RegistryFile::Save(const std::filesystem::path& file, std::string* error) const {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const auto pieces = Pieces();
  const auto written = platform::ReplaceFileBelow(folder, file.filename(), pieces, true);
  if (!written.ok()) SetError(error, written.message);
  return written.ok();
}

}  // namespace remover
