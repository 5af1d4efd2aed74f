#pragma once
// Where the programs keep their files. The design names a Windows folder (settings), a library
// folder (card record file), a program folder (installed data) and the character folder beside
// the programs; here they map to the user's configuration and data folders and to the installed
// data folder. ZOLARIA_HOME moves all of them under one root, for tests:
//   $ZOLARIA_HOME/config, $ZOLARIA_HOME/data, $ZOLARIA_HOME/program.
#include <filesystem>
#include <vector>

namespace platform {

// Settings ("zolsync.ini"): $XDG_CONFIG_HOME/zolaria, else ~/.config/zolaria.
std::filesystem::path WindowsFolder();
// The card library's own files: $XDG_DATA_HOME/zolaria, else ~/.local/share/zolaria.
std::filesystem::path LibraryFolder();
// Installed read-only data ("genre.lst", "chardata"): <prefix>/share/zolaria beside the
// installed program, else the source tree's data folder when run from a build. ZOLARIA_HOME
// moves it only when DIR/program is there; the owner's files move with ZOLARIA_HOME always.
std::filesystem::path ProgramFolder();
// The installed character patterns, then the user's own (LibraryFolder()/chardata), where new
// patterns are saved.
std::filesystem::path InstalledCharacterFolder();
std::filesystem::path UserCharacterFolder();
std::vector<std::filesystem::path> CharacterFolders();

// Files a program writes for its user to read later (logs): $XDG_STATE_HOME/zolaria, else
// ~/.local/state/zolaria; $ZOLARIA_HOME/state under ZOLARIA_HOME.
std::filesystem::path StateFolder();
// Whether this process may create files in the folder.
bool FolderIsWritable(const std::filesystem::path& folder);
// Whether the folder is where the system installs programs and libraries (/usr, /lib, /opt...):
// files there belong to the package system, never to one user's run.
bool IsInstalledFolder(const std::filesystem::path& folder);

// Creates the folder and its parents when missing; false when that fails.
bool EnsureFolder(const std::filesystem::path& folder);

}  // namespace platform
