#include "cardlib/dialogs/qt_views_module.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/last_error.hpp"
#include "platform/loadable_module.hpp"

namespace cardlib {
namespace {

// An address inside whichever library holds this code: the module is looked for beside it.
const char kAnchor = 0;

// The module's table, loaded once; a failed load is tried again at the next request.
const QtViewsModule* LoadModule(std::ostream& log) {
  static std::mutex lock;
  static const QtViewsModule* loaded = nullptr;
  std::lock_guard guard(lock);
  if (loaded != nullptr) return loaded;
  auto fail = [&](uint32_t code, const std::string& reason) -> const QtViewsModule* {
    log << "zolcard: no Qt views: " << reason << '\n';
    platform::SetLastError(code);
    return nullptr;
  };
  const auto folder = platform::FolderOfLoadedCode(&kAnchor);
  if (folder.empty()) return fail(platform::ERROR_MOD_NOT_FOUND, "the card library's own folder is not known");
  // Installed, the module is one of the private libraries in the zolaria folder beside the
  // library; in a build tree it lies beside the library itself.
  auto path = folder / "zolaria" / platform::ModuleFileName(kQtViewsModuleName);
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) path = folder / platform::ModuleFileName(kQtViewsModuleName);
  std::string error;
  const auto module = platform::LoadableModule::Load(path, error);
  if (!module) return fail(platform::ERROR_MOD_NOT_FOUND, error);
  auto* entry = module->FunctionNamed<QtViewsEntry>(kQtViewsEntryName);
  if (entry == nullptr) return fail(platform::ERROR_PROC_NOT_FOUND, path.string() + ": no " + kQtViewsEntryName);
  const QtViewsModule* table = entry();
  if (table == nullptr || table->version != kQtViewsModuleVersion || table->size != sizeof(QtViewsModule))
    return fail(platform::ERROR_BAD_FORMAT, path.string() + ": from another build of the card library");
  loaded = table;
  return loaded;
}

}  // namespace

bool SelectQtDialogViews(std::ostream& log) {
  const QtViewsModule* module = LoadModule(log);
  if (module == nullptr) return false;
  // Widgets need the host's QApplication.
  if (module->available() == 0) {
    platform::SetLastError(platform::ERROR_NOT_READY);
    return false;
  }
  SetDialogViewFactory([module]() -> std::unique_ptr<DialogView> {
    return std::make_unique<DialogViewSwitch>(
        [module] { return std::unique_ptr<DownloadDialogView>(module->make_download_view()); },
        [module] { return std::unique_ptr<DialogView>(module->make_dialog_view()); });
  });
  return true;
}

}  // namespace cardlib
