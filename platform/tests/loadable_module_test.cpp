#include "platform/loadable_module.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/last_error.hpp"
#include "testing/temp_folder.hpp"

namespace {

using platform::LoadableModule;
using zolaria::testing::TempFolder;

// The platform library itself: its folder found from one of its functions, and it loads again
// by its full path (the loader hands back the copy already in the process).
TEST(LoadableModuleTest, TheFolderOfALoadedLibraryAndALoadByFullPath) {
  const auto folder = platform::FolderOfLoadedCode(reinterpret_cast<const void*>(&platform::ErrorName));
  ASSERT_TRUE(folder.is_absolute()) << folder;
  const auto library = folder / platform::ModuleFileName("zol_platform");
  ASSERT_TRUE(std::filesystem::exists(library)) << library;

  std::string error;
  const auto module = LoadableModule::Load(library, error);
  ASSERT_TRUE(module.has_value()) << error;
  EXPECT_EQ(module->Symbol("no_such_entry_of_ours"), nullptr);
}

TEST(LoadableModuleTest, WhatCannotBeLoadedSaysWhy) {
  TempFolder dir;
  {
    std::ofstream(dir.path() / "libnot_a_module.so") << "not an ELF file";
  }
  const struct {
    std::filesystem::path path;
    std::string names;  // what the reason names
  } cases[] = {
      {dir.path() / "libmissing.so", "libmissing.so"},
      {dir.path() / "libnot_a_module.so", "libnot_a_module.so"},
      // Relative names would be searched for: refused before the loader sees them.
      {platform::ModuleFileName("zol_platform"), "not a full path"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(LoadableModule::Load(c.path, error).has_value()) << c.path;
    EXPECT_NE(error.find(c.names), std::string::npos) << c.path << ": " << error;
  }
}

}  // namespace
