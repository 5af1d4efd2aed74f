#pragma once
// The connection dialog (dialog 300): asks the dock to connect the watch's card and waits until
// the status monitor reports the connection, for at most 20 seconds unless the dock reports the
// watch, after which it waits without limit. Enter and Escape do not close it.
#include <cstdint>

#include "cardlib/access/device_state.hpp"
#include "cardlib/dialogs/dialog_view.hpp"

namespace cardlib {

inline constexpr int IDD_CONNECTION = 300;
inline constexpr int IDC_CONNECTION_TEXT = 301;
inline constexpr int IDC_CONNECTION_ANIMATION = 310;
inline constexpr int IDR_CONNECTION_CLIP = 136;
inline constexpr uint32_t kConnectionTimerId = 1;
inline constexpr uint32_t kConnectionTimeoutMs = 20000;

const DialogTemplate& ConnectionDialogTemplate();

// Runs the dialog modal on the calling thread, owned by the dock's main window: IDOK when the
// dock reported the card connection, otherwise IDCANCEL.
int32_t RunConnectionDialog(DeviceState& state);

// The dialog under the wait cursor, and what its result means: the connected flag set on OK;
// otherwise the flag cleared and error 111 shown. True exactly when the result was OK.
bool ConnectWithDialog(DeviceState& state);

}  // namespace cardlib
