#include "cli/tests/run_zolaria.hpp"

#include "testing/run_program.hpp"

namespace cli::testing {

namespace {
ZolariaRun Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::string& stdin_text, const std::string& marker, int signal) {
  const auto run = zolaria::testing::RunProgram(ZOLARIA_EXE, args, env, stdin_text, marker, signal);
  return {run.exit_code, run.ended_by_signal, run.out, run.err};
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
