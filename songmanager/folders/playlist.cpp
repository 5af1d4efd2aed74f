#include "songmanager/folders/playlist.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "platform/bounded_file.hpp"

namespace songmanager {
namespace {

constexpr uint64_t kMaxPlaylistBytes = 4u << 20;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// file:///music/a%20b.mp3 -> /music/a b.mp3
std::string FromUrl(std::string_view url) {
  url.remove_prefix(7);  // "file://"
  if (!url.empty() && url.front() != '/') {
    const size_t slash = url.find('/');  // a host name, "localhost" or none
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2])) != 0) {
      out += static_cast<char>(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

std::filesystem::path Resolve(std::string_view entry, const std::filesystem::path& folder) {
  std::string path = Lower(std::string(entry.substr(0, 7))) == "file://" ? FromUrl(entry) : std::string(entry);
  // Playlists made on Windows write backslashes.
  if (path.find('/') == std::string::npos) std::replace(path.begin(), path.end(), '\\', '/');
  // file:///C:/music/a.mp3 names C:/music/a.mp3 where paths have drives.
  if (path.size() > 2 && path[0] == '/' && path[2] == ':' && std::filesystem::path(path.substr(1)).has_root_name())
    path.erase(0, 1);
  const std::filesystem::path p(path);
  if (p.is_absolute()) return p.lexically_normal();
  // "D:song.mp3" counts from D:'s current folder, which a playlist cannot know: from its root.
  if (p.has_root_name() && p.root_name() != folder.root_name())
    return (p.root_name() / "/" / p.relative_path()).lexically_normal();
  return (folder / p).lexically_normal();
}

std::filesystem::path Folder(const std::filesystem::path& playlist) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(playlist, ec);
  return (ec ? playlist : absolute).parent_path();
}

}  // namespace

bool IsPlaylistName(const std::filesystem::path& path) {
  const std::string ext = Lower(path.extension().string());
  return ext == ".m3u" || ext == ".m3u8" || ext == ".pls";
}

std::vector<std::filesystem::path> ParsePlaylist(std::string_view text, bool pls, const std::filesystem::path& folder,
                                                 std::vector<std::string>* written) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::filesystem::path> files;
  std::map<long, std::string> numbered;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (pls) {
      // "File12=path"; the rest (Title12=, Length12=, [playlist], NumberOfEntries=) is not a file.
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos || eq < 5 || Lower(std::string(line.substr(0, 4))) != "file") continue;
      const std::string digits(line.substr(4, eq - 4));
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        continue;
      numbered[std::stol(digits)] = std::string(Trim(line.substr(eq + 1)));
      continue;
    }
    if (line.front() == '#') continue;  // #EXTM3U, #EXTINF:duration,title and other comments
    files.push_back(Resolve(line, folder));
    if (written != nullptr) written->emplace_back(line);
  }
  for (const auto& [number, entry] : numbered) {
    if (entry.empty()) continue;
    files.push_back(Resolve(entry, folder));
    if (written != nullptr) written->push_back(entry);
  }
  return files;
}

Playlist ReadPlaylist(const std::filesystem::path& path) {
  Playlist list;
  const platform::FileBytes file = platform::ReadBoundedFile(path, {"playlist", kMaxPlaylistBytes, platform::kRegularFile});
  if (!file.error.empty()) {
    list.error = file.error;
    return list;
  }
  const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  std::vector<std::string> written;
  const auto entries = ParsePlaylist(text, Lower(path.extension().string()) == ".pls",
                                     Folder(path), &written);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::error_code ec;
    list.entries.push_back({entries[i], written[i], std::filesystem::is_regular_file(entries[i], ec)});
  }
  return list;
}

}  // namespace songmanager
