#pragma once
// The dialogs' Qt views live in a module of their own (libzolcard_qtviews), which the library
// loads only when its host asks for Qt views: a program without windows never loads Qt. The
// module sits beside the library that loads it and comes from the same build; its table's
// version and size tell a module of another build.
#include <cstdint>
#include <iosfwd>

#include "cardlib/dialogs/download_dialog.hpp"

namespace cardlib {

inline constexpr char kQtViewsModuleName[] = "zolcard_qtviews";
inline constexpr char kQtViewsEntryName[] = "ZolCardQtViews";
inline constexpr uint32_t kQtViewsModuleVersion = 1;

// What the module hands the library.
struct QtViewsModule {
  uint32_t version;  // kQtViewsModuleVersion
  uint32_t size;     // sizeof(QtViewsModule)
  // 1 when this process can show Qt views: it has a QApplication.
  int32_t (*available)();
  // New views, the caller's to delete: the download dialog's, and the plain one for the others.
  DownloadDialogView* (*make_download_view)();
  DialogView* (*make_dialog_view)();
};
using QtViewsEntry = const QtViewsModule*();

}  // namespace cardlib

// The module's one entry, looked up by its name (kQtViewsEntryName).
extern "C" const cardlib::QtViewsModule* ZolCardQtViews();

namespace cardlib {

// Makes the module's views the process's dialog views (SetDialogViewFactory), loading the module
// on first use. When it cannot, the views stay as they were, the last-error code says why
// (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND or ERROR_BAD_FORMAT for the module, ERROR_NOT_READY
// for a process without a QApplication) and a module that cannot be used is named on `log`.
bool SelectQtDialogViews(std::ostream& log);

}  // namespace cardlib
