#pragma once
// zolpipe's log: "zolpipe.log", one line per message, opened for appending and closed again for
// every line so the file is complete at every moment and lines of several threads never mix.
#include <filesystem>
#include <string>

namespace dock::shim {

inline constexpr const char* kLogFileName = "zolpipe.log";

// Where the log goes: $ZOLPIPE_LOG_DIR when set and not empty; else the folder of the file that
// holds the shim's code (its shared library, or the program it is linked into) when the user
// may write there and it is not an installed system folder (a build tree); else the user's state
// folder ($XDG_STATE_HOME/zolaria, ~/.local/state/zolaria), made when missing. Installed, a run
// of root's never leaves a file among the package's and a user's lines are never lost.
std::filesystem::path DefaultLogFolder();
// The rule above for the folder that holds the code.
std::filesystem::path LogFolderBeside(const std::filesystem::path& code_folder);
// The file the process's log is written to: DefaultLogFolder()/zolpipe.log.
std::filesystem::path DefaultLogFile();

class ZolpipeLog {
 public:
  explicit ZolpipeLog(std::filesystem::path folder);
  // "%02d:%02d:%02d.%03d [%lu] " (local time, thread id), the message, a line end. A message
  // is dropped when the file cannot be opened.
  void Line(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// The prefix for a given local time and thread id (for tests of the exact form).
std::string LogPrefix(int hour, int minute, int second, int millisecond, unsigned long thread);

}  // namespace dock::shim
