// zolaria pattern show FILE.chr / pattern make TEXT FILE.chr: a character pattern as text art
// and back, so patterns can be checked and made without a display.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/command_registry.hpp"
#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/core/pattern_file.hpp"
#include "patterneditor/core/pattern_text.hpp"

namespace cli {
namespace {

constexpr const char* kShowUsage = "  pattern show FILE.chr\n";
constexpr const char* kMakeUsage = "  pattern make TEXT FILE.chr    (TEXT: a text file of frames, or - for standard input)\n";

int RunShow(CommandContext& ctx) {
  if (ctx.args.size() != 1) {
    ctx.err << "usage:\n" << kShowUsage;
    return kExitUsage;
  }
  const std::string& path = ctx.args[0];
  pattern::PatternFileImage image{};
  switch (pattern::LoadPatternImage(path, image)) {
    case pattern::ImageLoad::CannotOpen:
      ctx.err << "zolaria pattern show: cannot open " << path << ": " << std::strerror(errno) << "\n";
      return kExitFailure;
    case pattern::ImageLoad::TooShort:
      ctx.err << "zolaria pattern show: " << path << ": " << pattern::kFormatErrorText
              << " (a pattern file has 128 bytes)\n";
      return kExitFailure;
    case pattern::ImageLoad::Loaded:
      break;
  }
  if (!pattern::FrameCountValid(image)) {
    ctx.err << "zolaria pattern show: " << path << ": " << pattern::kFormatErrorText << " (frame count "
            << int{image[0]} << ", at most 15)\n";
    return kExitFailure;
  }
  ctx.out << pattern::FramesToText(pattern::FramesFromImage(image));
  return kExitOk;
}

int RunMake(CommandContext& ctx) {
  if (ctx.args.size() != 2) {
    ctx.err << "usage:\n" << kMakeUsage;
    return kExitUsage;
  }
  const std::string& source = ctx.args[0];
  const std::string& target = ctx.args[1];
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      ctx.err << "zolaria pattern make: cannot open " << source << "\n";
      return kExitFailure;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string error;
  const auto frames = pattern::TextToFrames(text, error);
  if (!frames) {
    ctx.err << "zolaria pattern make: " << (source == "-" ? "standard input" : source) << ": " << error << "\n";
    return kExitFailure;
  }
  const pattern::PatternFileImage image = pattern::ImageFromFrames(*frames);
  if (image[0] == 0) {
    ctx.err << "zolaria pattern make: no frame has a cell on; " << pattern::kNoDataText << "\n";
    return kExitFailure;
  }
  if (!pattern::StorePatternImage(target, image)) {
    ctx.err << "zolaria pattern make: cannot write " << target << "\n";
    return kExitFailure;
  }
  ctx.out << target << ": " << int{image[0]} << (image[0] == 1 ? " frame\n" : " frames\n");
  return kExitOk;
}

const CommandRegistrar show_registrar({"pattern show", kShowUsage, RunShow});
const CommandRegistrar make_registrar({"pattern make", kMakeUsage, RunMake});

}  // namespace
}  // namespace cli
