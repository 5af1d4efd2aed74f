#include "remover/registry_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace remover {

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// Links only lead within this hive; a target elsewhere does not open.
constexpr std::string_view kMachinePrefix = "\\registry\\machine\\";
constexpr int kMaxLinkHops = 16;

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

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

std::string FoldedPath(const std::vector<std::string>& names) { return FoldCase(Join(names, "\\")); }

bool IsAtOrBelow(const std::string& folded, const std::string& key) {
  if (key.empty()) return true;
  return folded.size() >= key.size() && folded.compare(0, key.size(), key) == 0 &&
         (folded.size() == key.size() || folded[key.size()] == '\\');
}

bool IsBelow(const std::string& folded, const std::string& key) {
  return folded.size() != key.size() && IsAtOrBelow(folded, key);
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
  std::snprintf(time, sizeof time, "#time=%x%08x", static_cast<unsigned>(ticks >> 32),
                static_cast<unsigned>(ticks & 0xFFFFFFFFu));
  return std::string(leading) + "[" + Join(escaped, "\\\\") + line + std::string(newline) + time +
         std::string(newline);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<RegistryFile> RegistryFile::Parse(std::string_view text, std::string* error) {
  std::vector<std::string_view> raw;  // each with its line end
  for (size_t pos = 0; pos < text.size();) {
    const auto nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    raw.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  std::vector<std::string_view> lines;
  for (auto r : raw) lines.push_back(WithoutLineEnd(r));

  std::string_view first = lines.empty() ? std::string_view() : lines[0];
  while (first.ends_with(' ') || first.ends_with('\t')) first.remove_suffix(1);
  if (first != kHeader) {
    SetError(error, "not a registry file (first line is not \"WINE REGISTRY Version 2\")");
    return std::nullopt;
  }

  RegistryFile file;
  std::vector<size_t> starts;  // first raw line of each section
  std::optional<size_t> blank_run;
  auto fail = [&](size_t line, const char* what) {
    SetError(error, "line " + std::to_string(line + 1) + ": " + what);
    return std::nullopt;
  };
  for (size_t i = 1; i < lines.size();) {
    const std::optional<char> first_char = FirstNonBlank(lines[i]);
    if (!first_char) {
      if (!blank_run) blank_run = i;
      ++i;
      continue;
    }
    const size_t line_start = i;
    const char lead = *first_char;
    if (lead == '[') {
      auto names = ParseKeyHeader(lines[i]);
      if (!names) return fail(i, "malformed key name");
      Section section;
      section.folded = FoldedPath(*names);
      section.names = std::move(*names);
      file.sections_.push_back(std::move(section));
      starts.push_back(blank_run ? *blank_run : i);
      ++i;
    } else if (lead == ';') {
      ++i;
    } else if (lead == '#') {
      const std::string_view option = lines[i].substr(lines[i].find('#'));
      if (option.starts_with("#link") && !file.sections_.empty()) file.sections_.back().link = true;
      ++i;
    } else if (lead == '"' || lead == '@') {
      if (file.sections_.empty()) return fail(i, "value outside any key");
      auto value = ParseValue(lines, i);
      if (!value) return fail(line_start, "malformed value");
      file.sections_.back().values.push_back(std::move(*value));
    } else {
      return fail(i, "unrecognised line");
    }
    blank_run.reset();
  }

  auto joined = [&raw](size_t from, size_t to) {
    std::string out;
    for (size_t k = from; k < to; ++k) out += raw[k];
    return out;
  };
  file.preamble_ = joined(0, starts.empty() ? raw.size() : starts[0]);
  for (size_t s = 0; s < file.sections_.size(); ++s)
    file.sections_[s].raw = joined(starts[s], s + 1 < starts.size() ? starts[s + 1] : raw.size());
  return file;
}

std::optional<RegistryFile> RegistryFile::Load(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    SetError(error, "cannot read " + file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    SetError(error, "cannot read " + file.string());
    return std::nullopt;
  }
  std::string reason;
  auto parsed = Parse(text.str(), &reason);
  if (!parsed) SetError(error, file.string() + ": " + reason);
  return parsed;
}

bool RegistryFile::Exists(const std::string& folded) const {
  if (folded.empty()) return true;
  return std::any_of(sections_.begin(), sections_.end(),
                     [&](const Section& s) { return IsAtOrBelow(s.folded, folded); });
}

const std::vector<std::string>* RegistryFile::SpellingOf(const std::string& folded) const {
  for (const auto& s : sections_)
    if (IsAtOrBelow(s.folded, folded)) return &s.names;
  return nullptr;
}

bool RegistryFile::IsLinkKey(const std::string& folded) const {
  return std::any_of(sections_.begin(), sections_.end(),
                     [&](const Section& s) { return s.link && s.folded == folded; });
}

std::optional<std::string> RegistryFile::LinkTarget(const std::string& folded) const {
  std::optional<std::string> target;
  for (const auto& s : sections_) {
    if (s.folded != folded) continue;
    for (const auto& v : s.values)
      if (v.type == kRegLink && EqualsIgnoringCase(v.name, "SymbolicLinkValue"))
        target = v.written_as_text ? v.text : Utf16LeToUtf8(v.bytes);
  }
  if (!target || target->size() <= kMachinePrefix.size() ||
      FoldCase(target->substr(0, kMachinePrefix.size())) != kMachinePrefix)
    return std::nullopt;
  return target->substr(kMachinePrefix.size());
}

std::optional<RegistryFile::Resolved> RegistryFile::Resolve(std::string_view path, bool follow_last) const {
  auto wanted = SplitPath(path);
  if (!wanted) return std::nullopt;
  Resolved at;
  int hops = 0;
  for (size_t i = 0; i < wanted->size(); ++i) {
    std::string folded = at.folded.empty() ? FoldCase((*wanted)[i]) : at.folded + "\\" + FoldCase((*wanted)[i]);
    if (!Exists(folded)) return std::nullopt;
    const size_t depth = at.names.size() + 1;
    const auto* spelling = SpellingOf(folded);
    at.names.assign(spelling->begin(), spelling->begin() + static_cast<std::ptrdiff_t>(depth));
    at.folded = std::move(folded);
    if (i + 1 == wanted->size() && !follow_last) break;
    while (IsLinkKey(at.folded)) {
      if (++hops > kMaxLinkHops) return std::nullopt;
      auto target = LinkTarget(at.folded);
      if (!target) return std::nullopt;
      auto names = SplitPath(*target);
      if (!names || names->empty()) return std::nullopt;
      const std::string target_folded = FoldedPath(*names);
      if (!Exists(target_folded)) return std::nullopt;
      const auto* target_spelling = SpellingOf(target_folded);
      at.names.assign(target_spelling->begin(),
                      target_spelling->begin() + static_cast<std::ptrdiff_t>(names->size()));
      at.folded = target_folded;
    }
  }
  return at;
}

std::optional<std::string> RegistryFile::OpenKey(std::string_view path) const {
  auto at = Resolve(path, true);
  if (!at) return std::nullopt;
  return Join(at->names, "\\");
}

std::optional<std::string> RegistryFile::EnumKey(std::string_view path, size_t index) const {
  auto at = Resolve(path, true);
  if (!at) return std::nullopt;
  const size_t depth = at->names.size();
  std::vector<std::pair<std::string, std::string>> children;  // folded, spelling
  for (const auto& s : sections_) {
    if (!IsBelow(s.folded, at->folded)) continue;
    std::string folded = FoldCase(s.names[depth]);
    const bool known = std::any_of(children.begin(), children.end(),
                                   [&](const auto& c) { return c.first == folded; });
    if (!known) children.emplace_back(std::move(folded), s.names[depth]);
  }
  std::sort(children.begin(), children.end());
  if (index >= children.size()) return std::nullopt;
  return children[index].second;
}

std::optional<RegistryValue> RegistryFile::QueryValue(std::string_view path, std::string_view name) const {
  auto at = Resolve(path, true);
  if (!at) return std::nullopt;
  std::optional<RegistryValue> found;
  for (const auto& s : sections_) {
    if (s.folded != at->folded) continue;
    for (const auto& v : s.values)
      if (EqualsIgnoringCase(v.name, name)) found = v;  // a later line sets it again
  }
  return found;
}

bool RegistryFile::DeleteKey(std::string_view path) {
  auto at = Resolve(path, false);
  if (!at || at->names.empty()) return false;
  std::optional<size_t> first;
  std::string leading, newline = "\n";
  std::vector<Section> kept;
  kept.reserve(sections_.size());
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (!IsAtOrBelow(sections_[i].folded, at->folded)) {
      kept.push_back(std::move(sections_[i]));
      continue;
    }
    if (!first) {
      first = kept.size();
      const auto& raw = sections_[i].raw;
      leading = raw.substr(0, raw.find('['));
      if (raw.find("\r\n") != std::string::npos) newline = "\r\n";
    }
  }
  if (!first) return false;
  sections_ = std::move(kept);
  changed_ = true;

  // The parent stays a key of its own even when nothing else names it.
  std::vector<std::string> parent(at->names.begin(), at->names.end() - 1);
  if (!parent.empty() && !Exists(FoldedPath(parent))) {
    Section section;
    section.folded = FoldedPath(parent);
    section.names = parent;
    section.raw = NewSectionHeader(parent, leading, newline);
    sections_.insert(sections_.begin() + static_cast<std::ptrdiff_t>(*first), std::move(section));
  }
  return true;
}

std::string RegistryFile::Text() const {
  std::string out = preamble_;
  for (const auto& s : sections_) out += s.raw;
  return out;
}

bool RegistryFile::Save(const std::filesystem::path& file, std::string* error) const {
  std::error_code ec;
  std::filesystem::path target = file;
  if (std::filesystem::is_symlink(file, ec)) {
    auto real = std::filesystem::canonical(file, ec);
    if (!ec) target = real;
  }
  struct stat st {};
  mode_t mode = 0644;
  bool existed = false;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      SetError(error, target.string() + " is not a regular file");
      return false;
    }
    // The owner's write permission is the file's read-only attribute, for root too.
    if ((st.st_mode & S_IWUSR) == 0) {
      SetError(error, target.string() + " is read-only");
      return false;
    }
    mode = st.st_mode & 07777;
    existed = true;
  }
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / (target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    SetError(error, "cannot create a temporary file in " + dir.string() + ": " + std::strerror(errno));
    return false;
  }
  int err = 0;
  if (!WriteAll(fd, Text())) err = errno;
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && existed && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Only root can hand the file back to its owner; anyone else owns what they write.
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    SetError(error, "cannot write " + target.string() + ": " + std::strerror(err));
    ::unlink(temp.c_str());
    return false;
  }
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace remover
