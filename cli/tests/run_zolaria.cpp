#include "cli/tests/run_zolaria.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cli::testing {

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

namespace {
ZolariaRun Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::string& stdin_text, const std::string& marker, int signal) {
  TempFolder io;
  const std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  std::ofstream(in_path, std::ios::binary) << stdin_text;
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
    argv.push_back(const_cast<char*>(ZOLARIA_EXE));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZOLARIA_EXE, argv.data());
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
  ZolariaRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.ended_by_signal = WIFSIGNALED(status);
  run.out = Slurp(out_path);
  run.err = Slurp(err_path);
  return run;
}
}  // namespace

ZolariaRun RunZolaria(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const std::string& stdin_text) {
  return Run(args, env, stdin_text, "", 0);
}

ZolariaRun RunZolariaSignalled(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               const std::string& marker, int signal) {
  return Run(args, env, "", marker, signal);
}

}  // namespace cli::testing
