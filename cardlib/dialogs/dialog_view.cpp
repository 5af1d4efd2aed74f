/*
 * Holds the process-wide view factory behind a mutex and makes views from it, and finds a
 * template's control by id.
 */
#include "cardlib/dialogs/dialog_view.hpp"

#include <mutex>

namespace cardlib {
namespace {

std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}
DialogViewFactory& Factory() {
  static DialogViewFactory factory;
  return factory;
}

}  // namespace

const DialogControl* DialogTemplate::Control(int control_id) const {
  for (const auto& control : controls)
    if (control.id == control_id) return &control;
  return nullptr;
}

void SetDialogViewFactory(DialogViewFactory factory) {
  std::lock_guard guard(FactoryLock());
  Factory() = std::move(factory);
}

std::unique_ptr<DialogView> MakeDialogView() {
  DialogViewFactory factory;
  {
    std::lock_guard guard(FactoryLock());
    // Copied under the lock but called after its release, so a factory that sets another factory
    // does not deadlock.
    factory = Factory();
  }
  return factory ? factory() : nullptr;
}

}  // namespace cardlib
