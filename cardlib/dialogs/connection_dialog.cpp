/*
 * Runs a modal dialog that requests the card connection when it opens and turns the dock's status
 * messages, or a timeout, into OK or Cancel. The dialog's window handle sits in the shared
 * DeviceState while the dialog lives, and the optional view is told what to draw.
 * ConnectWithDialog wraps the run and translates its result into the connected flag and an error
 * message.
 */
#include "cardlib/dialogs/connection_dialog.hpp"

#include <memory>

#include "cardlib/access/card_access.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "cardlib/store/card_messages.hpp"
#include "dock/interface/records.hpp"
#include "platform/message_box.hpp"
#include "platform/wait_cursor.hpp"

namespace cardlib {

const DialogTemplate& ConnectionDialogTemplate() {
  static const DialogTemplate dialog = [] {
    DialogTemplate t;
    t.id = IDD_CONNECTION;
    t.caption = "Zolaria";
    t.x = 20, t.y = 20, t.width = 191, t.height = 63;
    t.system_menu = false;
    t.controls = {
        {IDC_CONNECTION_ANIMATION, DialogControlKind::Animation, 12, 10, 165, 20, "", IDR_CONNECTION_CLIP},
        {IDC_CONNECTION_TEXT, DialogControlKind::StaticText, 10, 45, 167, 10,
         "Checking the connection with watch. Please wait...", 0},
    };
    return t;
  }();
  return dialog;
}

int32_t RunConnectionDialog(DeviceState& state) {
  std::unique_ptr<DialogView> view = MakeDialogView();
  const platform::WindowHandle parent = state.main_window.load();
  platform::WindowHandle self = 0;

  const int32_t result = platform::RunDialog(
      [&](const platform::Message& m) {
        switch (m.message) {
          case platform::WM_INITDIALOG:
            self = m.window;
            // Stored before RequestConnect, so the dialog can already be found in the shared state
            // when an answer comes.
            state.connection_dialog_window = self;
            if (view) view->Open(self, parent, ConnectionDialogTemplate());
            // A refusal ends the dialog as a watch removal would, once its loop runs.
            if (!RequestConnect(state))
              platform::PostMessage(self, WM_DOCK_STATUS, dock::DOCK_EVENT_WATCH_REMOVED, state.alternate_setting.load());
            // Started after a refusal too: the posted status is handled once this case has
            // returned, and its handler stops the timer.
            platform::SetTimer(self, kConnectionTimerId, kConnectionTimeoutMs);
            if (view) view->PlayAnimation(IDC_CONNECTION_ANIMATION, IDR_CONNECTION_CLIP);
            break;
          case WM_DOCK_STATUS:
            // Stops the time limit for whichever event arrived. DOCK_EVENT_WATCH_ATTACHED matches
            // neither branch below, so the dialog stays open with no timer running.
            platform::KillTimer(self, kConnectionTimerId);
            if (m.wparam == static_cast<uint32_t>(dock::DOCK_EVENT_CONNECTED))
              platform::EndDialog(self, platform::IDOK);
            else if (m.wparam != static_cast<uint32_t>(dock::DOCK_EVENT_WATCH_ATTACHED))
              platform::EndDialog(self, platform::IDCANCEL);
            break;
          case platform::WM_TIMER:
            if (m.wparam == kConnectionTimerId) {
              platform::KillTimer(self, kConnectionTimerId);
              platform::EndDialog(self, platform::IDCANCEL);
            }
            break;
          case platform::WM_KEYDOWN:
          case platform::WM_COMMAND:
            break;  // Enter and Escape (and the commands they stand for) change nothing
          case platform::WM_DESTROY:
            if (view) {
              view->StopAnimation(IDC_CONNECTION_ANIMATION);
              view->Close();
            }
            // Cleared on destruction so that the shared state does not keep the handle of a dead
            // window.
            state.connection_dialog_window = 0;
            break;
          default:
            break;
        }
      },
      parent);
  // Folds any other value from RunDialog into IDCANCEL, so callers have two results to handle.
  return result == platform::IDOK ? platform::IDOK : platform::IDCANCEL;
}

bool ConnectWithDialog(DeviceState& state) {
  int32_t result = platform::IDCANCEL;
  {
    // The inner block ends the wait cursor before ShowCardError can put up its message.
    platform::WaitCursor wait;
    result = RunConnectionDialog(state);
  }
  if (result == platform::IDOK) {
    state.connected_flag = 1;
    return true;
  }
  state.connected_flag = 0;
  ShowCardError(kMsgCommunicationFailed);
  return false;
}

}  // namespace cardlib
