// The entry of libzolcard_qtviews: the table the card library takes its Qt views from.
#include "cardlib/dialogs/qt_views_module.hpp"

#include "cardlib/dialogs/qt/qt_download_view.hpp"

namespace {

int32_t Available() { return cardlib::qt::QtViewsAvailable() ? 1 : 0; }
cardlib::DownloadDialogView* MakeDownloadView() { return new cardlib::qt::QtDownloadView(); }
cardlib::DialogView* MakeDialogView() { return new cardlib::qt::QtDialogView(); }

constexpr cardlib::QtViewsModule kModule{cardlib::kQtViewsModuleVersion, sizeof(cardlib::QtViewsModule), &Available,
                                         &MakeDownloadView, &MakeDialogView};

}  // namespace

const cardlib::QtViewsModule* ZolCardQtViews() { return &kModule; }
