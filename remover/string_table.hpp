#pragma once
// The remover's texts, read by number. An entry "*" is an empty entry: the remover skips it,
// so one program serves for up to five driver files, INF files and device identifiers.
#include <map>
#include <optional>
#include <string>

#include "dock/interface/dock_identity.hpp"

namespace remover {

inline constexpr int kMakerNameString = 1;
inline constexpr int kQuestionString = 2;
inline constexpr int kCaptionString = 4;
inline constexpr int kSuccessString = 5;
inline constexpr int kFailureString = 6;
inline constexpr int kFirstDriverFileString = 10;
inline constexpr int kFirstInfFileString = 30;
inline constexpr int kFirstDeviceIdString = 60;
inline constexpr int kEntriesPerList = 5;

class StringTable {
 public:
  // The remover's own table; device identifier 1 is the build's dock, "VID_XXXX&PID_YYYY". No
  // setting of the environment changes it: only `device`, given explicitly, does, and the
  // confirmation question then names it.
  static StringTable BuiltIn(const std::optional<dock::DockIdentity>& device = std::nullopt);

  void Set(int number, std::string text) { entries_[number] = std::move(text); }
  // The raw text; empty when the table has no such entry.
  std::string Text(int number) const;
  // The text of a name entry; nullopt when it is "*", empty or missing.
  std::optional<std::string> Entry(int number) const;

 private:
  std::map<int, std::string> entries_;
};

}  // namespace remover
