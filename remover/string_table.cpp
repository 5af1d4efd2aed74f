/*
 * Fills a numbered table with the messages, file names and device ID of an uninstaller, using the
 * built-in device unless another is given. Text returns whatever a number holds, or an empty
 * string, while Entry gives only real list entries and turns the "*" filler into nullopt.
 */
#include "remover/string_table.hpp"

namespace remover {

StringTable StringTable::BuiltIn(const std::optional<dock::DockIdentity>& device) {
  StringTable table;
  table.Set(kMakerNameString, "VELTA");
  table.Set(kQuestionString, "Uninstall VELTA Zolaria USB Driver ?");
  table.Set(kCaptionString, "Uninstaller");
  table.Set(kSuccessString, "Uninstaller SUCCESS.");
  table.Set(kFailureString, "Uninstaller FAILURE.");
  table.Set(kFirstDriverFileString, "zoldock.sys");
  table.Set(kFirstInfFileString, "zoldock.inf");
  const std::string built_in = dock::DockRegistryText(dock::BuiltInDockIdentity());
  table.Set(kFirstDeviceIdString, built_in);
  // Has to come after the defaults are set: it overwrites the device ID and extends the question
  // already in the table, so the user sees both IDs.
  if (device && *device != dock::BuiltInDockIdentity()) {
    const std::string given = dock::DockRegistryText(*device);
    table.Set(kFirstDeviceIdString, given);
    table.Set(kQuestionString, table.Text(kQuestionString) + " (device " + given + " as given with --device, not " +
                                   built_in + ")");
  }
  // Starts at 1 because slot 0 of each list holds the real entry.
  for (int k = 1; k < kEntriesPerList; ++k) {
    table.Set(kFirstDriverFileString + k, "*");
    table.Set(kFirstInfFileString + k, "*");
    table.Set(kFirstDeviceIdString + k, "*");
  }
  return table;
}

std::string StringTable::Text(int number) const {
  const auto it = entries_.find(number);
  return it == entries_.end() ? std::string() : it->second;
}

std::optional<std::string> StringTable::Entry(int number) const {
  std::string text = Text(number);
  // A missing entry must not widen a path to its parent folder or key.
  if (text.empty() || text == "*") return std::nullopt;
  return text;
}

}  // namespace remover
