#include "testing/run_program.hpp"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/temp_folder.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace zolaria::testing {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
// One argument as the C runtime splits a command line: quoted, backslashes before a quote doubled.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The current environment with `env` applied, as CreateProcess takes it.
std::string EnvironmentBlock(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> vars;
  char* block = ::GetEnvironmentStringsA();
  for (const char* p = block; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
    const std::string entry(p);
    const size_t eq = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  if (block != nullptr) ::FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : env) {
    // Names are not case-sensitive on Windows.
    for (auto it = vars.begin(); it != vars.end();)
      it = _stricmp(it->first.c_str(), name.c_str()) == 0 ? vars.erase(it) : std::next(it);
    if (!value.empty()) vars[name] = value;
  }
  std::string out;
  for (const auto& [name, value] : vars) out += name + "=" + value + '\0';
  return out + '\0';
}

HANDLE Inherited(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& stdin_text,
                      [[maybe_unused]] const std::string& marker, [[maybe_unused]] int signal) {
  TempFolder io;
  const std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  std::ofstream(in_path, std::ios::binary) << stdin_text;
  ProgramRun run;
#ifdef _WIN32
  std::string command = Quoted(program);
  for (const auto& a : args) command += " " + Quoted(a);
  std::string environment = EnvironmentBlock(env);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = Inherited(in_path, false);
  start.hStdOutput = Inherited(out_path, true);
  start.hStdError = Inherited(err_path, true);
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        environment.data(), nullptr, &start, &process);
  for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError}) ::CloseHandle(h);
  if (!started) throw std::runtime_error("CreateProcess failed for " + program);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  run.exit_code = static_cast<int>(code);
#else
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    for (const auto& [name, value] : env) {
      if (value.empty()) ::unsetenv(name.c_str());
      else ::setenv(name.c_str(), value.c_str(), 1);
    }
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (signal != 0) {
    for (;;) {
      if (::waitpid(child, &status, WNOHANG) == child) break;
      if (Slurp(out_path).find(marker) != std::string::npos || Slurp(err_path).find(marker) != std::string::npos) {
        ::kill(child, signal);
        ::waitpid(child, &status, 0);
        break;
      }
      ::usleep(1000);
    }
  } else {
    ::waitpid(child, &status, 0);
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.ended_by_signal = WIFSIGNALED(status);
#endif
  run.out = Slurp(out_path);
  run.err = Slurp(err_path);
#ifdef _WIN32
  // The program's streams are in text mode there: read them as text, each "\r\n" a line end.
  for (std::string* text : {&run.out, &run.err}) {
    std::string lines;
    for (size_t i = 0; i < text->size(); ++i)
      if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lines += (*text)[i];
    *text = std::move(lines);
  }
#endif
  return run;
}

}  // namespace zolaria::testing
