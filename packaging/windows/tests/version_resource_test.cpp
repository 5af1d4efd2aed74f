// The version resources of the programs and DLLs an owner sees, as the platform reads them on
// Windows (the system's version library): the file version is the build's, the original file
// name the file's own, the description and product name there. Each program also carries its
// manifest with the rights it runs with.
//   version_resource_test VERSION FILE...
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_version.hpp"

namespace {

std::string Text(const std::vector<uint8_t>& info, const std::string& key) {
  const auto value = platform::QueryVersionValue(info, "\\StringFileInfo\\040904b0\\" + key);
  if (!value) return "<none>";
  std::string text(reinterpret_cast<const char*>(value->data()), value->size());
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The manifest the loader reads from a program (resource 1 of type 24), or "".
std::string ProgramManifest(const std::filesystem::path& file) {
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = ::LoadResource(module, found))
      text.assign(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  }
  ::FreeLibrary(module);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: version_resource_test VERSION FILE...\n");
    return 2;
  }
  const std::string version = argv[1];
  int failures = 0;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
  };
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    const std::string name = file.filename().string();
    const auto read = platform::ReadFileVersion(file);
    if (!read) {
      fail(name + ": no file version");
      continue;
    }
    if (*read != version) fail(name + ": file version " + *read + ", not " + version);
    const auto info = platform::LoadFileVersionInfo(file);
    if (!info) {
      fail(name + ": no version information");
      continue;
    }
    if (Text(*info, "OriginalFilename") != name) fail(name + ": original file name " + Text(*info, "OriginalFilename"));
    if (Text(*info, "ProductName") != "Zolaria PC software") fail(name + ": product name " + Text(*info, "ProductName"));
    if (Text(*info, "FileDescription").rfind("Zolaria ", 0) != 0) fail(name + ": description " + Text(*info, "FileDescription"));
    if (platform::QueryVersionValue(*info, "\\StringFileInfo\\040904b0\\NoSuchKey")) fail(name + ": a key it has not");
    if (file.extension() == ".exe") {
      // The remover deletes the system's keys and files: it asks for an administrator's rights.
      const std::string level = name == "zolremove.exe" ? "requireAdministrator" : "asInvoker";
      if (ProgramManifest(file).find("level=\"" + level + "\"") == std::string::npos)
        fail(name + ": no manifest asking to run with level " + level);
    }
    std::printf("%s: %s, %s\n", name.c_str(), read->c_str(), Text(*info, "FileDescription").c_str());
  }
  // A file without a version resource has no version, rather than another file's.
  if (platform::ReadFileVersion(argv[0]).has_value()) fail("the test program itself has a version resource");
  return failures == 0 ? 0 : 1;
}
