#include "cli/tests/run_zolaria.hpp"

#include "testing/run_program.hpp"

namespace cli::testing {

ZolariaRun RunZolaria(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const std::string& stdin_text) {
  const auto run = zolaria::testing::RunProgram(ZOLARIA_EXE, args, env, stdin_text);
  return {run.exit_code, run.out, run.err};
}

}  // namespace cli::testing
