#include "cli/command_registry.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>

#include "cli/text.hpp"
#include "dock/bus/dock_service.hpp"
#include "dock/emulator/emulator_setting.hpp"
#include "dock/interface/dock_identity.hpp"

namespace cli {
namespace {

constexpr char kProgramUsage[] =
    "[--dock usb | --dock emulator:IMAGE[,option=value...]] [--yes | --no] [--transport zolpipe|zoldock] "
    "COMMAND ... | --version";

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

std::vector<std::string> SplitWords(const std::string& name) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < name.size()) {
    const size_t space = name.find(' ', at);
    const size_t end = space == std::string::npos ? name.size() : space;
    if (end > at) words.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// One parser per command word: the program, groups ("card") and the commands themselves.
struct Node {
  std::string words;  // "card show"; empty for the program
  std::string usage;  // after the program name
  CommandRun run;     // empty for a group
};
using Nodes = std::map<const CLI::App*, Node>;

// CLI11's help, with our usage line first.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const Nodes& nodes) : nodes_(nodes) {}
  std::string make_usage(const CLI::App* app, std::string) const override {
    const auto it = nodes_.find(app);
    return "usage: zolaria " + (it == nodes_.end() ? std::string("COMMAND ...") : it->second.usage) + "\n";
  }

 private:
  const Nodes& nodes_;
};

std::string Prefix(const Node& node) { return node.words.empty() ? "zolaria" : "zolaria " + node.words; }

// The deepest parser the command line reached, even when parsing stopped with an error.
CLI::App* Deepest(CLI::App& root) {
  CLI::App* app = &root;
  for (;;) {
    const auto parsed = app->get_subcommands();
    if (parsed.empty()) return app;
    app = parsed.front();
  }
}

// Our words for CLI11's errors; the same for every command.
std::string ProblemText(const CLI::ParseError& error, CLI::App& app, const Node& node) {
  const auto rest = app.remaining();
  const std::string first = rest.empty() ? std::string() : rest.front();
  // A word no option or argument takes is the first thing wrong, also when CLI11 stopped at a
  // missing argument before it got to the word.
  const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
                      dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
  if (extras && !first.empty()) {
    if (first.size() > 1 && first[0] == '-') return "unknown option '" + first + "'";
    if (!node.run) return "unknown command '" + (node.words.empty() ? "" : node.words + " ") + first + "'";
    return "unexpected argument '" + first + "'";
  }
  std::string text = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // "--size: 1 required TEXT missing"
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text[0] == '-') return text.substr(0, colon) + " needs a value";
  }
  return text;
}

}  // namespace

void CommandOptions::Flag(const std::string& name, bool& into, const std::string& help) {
  app_.add_flag(name, into, help);
}

void CommandOptions::Value(const std::string& name, const std::string& value_name, std::optional<std::string>& into,
                           const std::string& help) {
  app_.add_option(name, into, help)->type_name(value_name);
}

void CommandOptions::Argument(const std::string& name, std::string& into, const std::string& help) {
  app_.add_option(name, into, help)->required()->type_name("");
}

void CommandOptions::Arguments(const std::string& name, std::vector<std::string>& into, const std::string& help) {
  app_.add_option(name, into, help)->type_name("");
}

int CommandContext::UsageError(const std::string& problem) const {
  err << "zolaria " << name << ": " << problem << "\nusage: zolaria " << usage << "\n";
  return kExitUsage;
}

int CommandContext::Fail(const std::string& problem) const {
  err << "zolaria " << name << ": " << problem << "\n";
  return kExitFailure;
}

void CommandContext::Warn(const std::string& text) const { err << "zolaria " << name << ": warning: " << text << "\n"; }

CommandRegistrar::CommandRegistrar(Command command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

int RunCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  GlobalOptions global;

  Nodes nodes;
  CLI::App root("The Zolaria watch's PC software from the command line.", "zolaria");
  auto formatter = std::make_shared<HelpFormatter>(nodes);
  root.formatter(formatter);
  // Options are spelt "--name" on every system: "/folder/file" is a path, on Windows too.
  root.allow_windows_style_options(false);
  root.add_option("--dock", global.dock,
                  "the dock to use: usb (usb:PORT for one at a bus position) or emulator:IMAGE[,option=value...]; "
                  "default: ZOLARIA_DOCK, else usb")
      ->type_name("SETTING");
  bool yes = false, no = false;
  auto* yes_flag = root.add_flag("--yes", yes, "answer Yes to the card library's questions (initialise, format); a card that holds songs keeps them");
  root.add_flag("--no", no, "answer No to the card library's questions")->excludes(yes_flag);
  root.add_option("--transport", global.transport,
                  "the transport that serves the dock: zolpipe or zoldock (the driver model); "
                  "default: ZOLARIA_TRANSPORT, else zolpipe")
      ->check(CLI::IsMember({"zolpipe", "zoldock"}))
      ->type_name("NAME");
  // Answered as "zolaria version" (below); declared so that --help lists it.
  bool version_flag = false;
  root.add_flag("--version", version_flag, "the program's version and the dock identifiers it looks for");
  nodes[&root] = Node{"", kProgramUsage, {}};

  auto commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
  std::string list = "Every command:\n";
  for (const auto& command : commands) list += "  " + std::string(command.usage) + "\n";
  list += "Options of an emulated dock (--dock emulator:IMAGE,option=value,...):\n";
  list += dock::emulator::EmulatorOptionsHelp();
  list += "\"zolaria COMMAND --help\" tells more about one command.";
  root.footer(list);

  // Commands come in sorted order, so a group's parser exists before its commands are added.
  std::map<std::string, CLI::App*> apps{{"", &root}};
  for (const auto& command : commands) {
    std::string path;
    CLI::App* parent = &root;
    for (const auto& word : SplitWords(command.name)) {
      const std::string below = path.empty() ? word : path + " " + word;
      auto found = apps.find(below);
      if (found == apps.end()) {
        CLI::App* app = parent->add_subcommand(word, "");
        app->footer("");  // the list of every command is the program's alone
        app->group("Commands");
        // At most one command per level: a later word that names another command is an argument.
        parent->require_subcommand(0, 1);
        nodes[app] = Node{below, below + " COMMAND ...", {}};
        found = apps.emplace(below, app).first;
      }
      parent = found->second;
      path = below;
    }
    parent->description(command.summary);
    Node& node = nodes[parent];
    node.usage = command.usage;
    CommandOptions options(*parent);
    node.run = command.define(options);
  }
  // A group says which commands it holds.
  for (auto& [app, node] : nodes) {
    if (node.run || app == &root) continue;
    std::string held;
    for (const auto* sub : app->get_subcommands({})) held += (held.empty() ? "" : ", ") + node.words + " " + sub->get_name();
    const_cast<CLI::App*>(app)->description(held);
  }

  // "zolaria help [COMMAND...]" is "zolaria [COMMAND...] --help".
  std::vector<std::string> words = argv;
  size_t first = 0;
  while (first < words.size()) {
    if (words[first] == "--dock" || words[first] == "--transport") first += 2;
    else if (words[first].rfind("--dock=", 0) == 0 || words[first].rfind("--transport=", 0) == 0 ||
             words[first] == "--yes" || words[first] == "--no")
      ++first;
    else break;
  }
  // "zolaria --version" is "zolaria version", as the other programs answer --version.
  if (first < words.size() && words[first] == "--version") words[first] = "version";
  if (first < words.size() && words[first] == "help") {
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(first));
    words.push_back("--help");
  }

  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* app = Deepest(root);
    // "help frobnicate" asks for a command there is none of: no help and no success for it.
    const Node& node = nodes[app];
    if (!node.run && !app->remaining().empty()) {
      err << Prefix(node) << ": unknown command '" << (node.words.empty() ? "" : node.words + " ")
          << app->remaining().front() << "'\n";
      return kExitUsage;
    }
    out << app->help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    out << root.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    CLI::App* app = Deepest(root);
    const Node& node = nodes[app];
    err << Prefix(node) << ": " << ProblemText(error, *app, node) << "\n";
    if (node.run) err << "usage: zolaria " << node.usage << "\n";
    else err << app->help();
    return kExitUsage;
  }
  // The dock the run names, with the environment standing in for what the command line leaves
  // out, is served by the process's one dock service while the command runs.
  global.dock = dock::bus::ResolveDockChoice({global.dock, ""}, false).dock;
  std::string problem;
  const dock::bus::ScopedDockService service({global.dock, global.transport}, &problem);
  if (!service) {
    err << "zolaria: " << problem << "\n";
    return kExitUsage;
  }
  global.transport = service.get()->choice().transport;
  CLI::App* app = Deepest(root);
  const Node& node = nodes[app];
  if (!node.run) {
    if (app != &root) err << Prefix(node) << ": which command?\n";
    err << app->help();
    return kExitUsage;
  }
  if (yes) global.answer = GlobalOptions::Answer::Yes;
  if (no) global.answer = GlobalOptions::Answer::No;
  CommandContext context{global, out, err, node.words, node.usage};
  // An override that does not parse is not used; said here, or a dock it was meant for is never found.
  if (const char* id = std::getenv("ZOLARIA_DOCK_ID"); id != nullptr && !dock::ParseDockIdentity(id)) {
    context.Warn("ZOLARIA_DOCK_ID=" + PathForTerminal(id) + " is not VVVV:PPPP in hexadecimal; looking for the dock " +
                 dock::DockIdText(dock::CurrentDockIdentity()) + " instead");
  }
  return node.run(context);
}

}  // namespace cli
