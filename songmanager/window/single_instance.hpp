#pragma once
// One zolsync per owner and display: the running one listens on a local socket in the owner's
// runtime folder named after the display and the settings folder, so a zolsync of another user,
// another display or another home is left alone, and a second start on the same one raises it.
#include <QString>

namespace songmanager::window {

struct InstanceScope {
  QString runtime_folder;  // $XDG_RUNTIME_DIR; empty: the temporary folder, named after the user
  QString display;         // $WAYLAND_DISPLAY, else $DISPLAY, else the Qt platform's name
  QString user;
  QString settings_folder;
};

// The scope of this process, from its environment.
InstanceScope CurrentInstanceScope(const QString& settings_folder);
// The socket's full path for a scope.
QString InstanceSocket(const InstanceScope& scope);

}  // namespace songmanager::window
