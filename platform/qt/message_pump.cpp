#include "platform/qt/message_pump.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <unordered_map>

#include "platform/clock.hpp"

namespace platform::qt {

namespace {

const QEvent::Type kTurnEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

thread_local QtMessagePump* t_pump = nullptr;

std::unordered_map<WindowHandle, DialogBinding*>& Bindings() {
  thread_local std::unordered_map<WindowHandle, DialogBinding*> bindings;
  return bindings;
}

std::unordered_map<WindowHandle, QPointer<QWidget>>& Widgets() {
  thread_local std::unordered_map<WindowHandle, QPointer<QWidget>> widgets;
  return widgets;
}

}  // namespace

class QtMessagePump final : public MessagePump {
 public:
  QtMessagePump() : receiver_(new Receiver(*this)) {}
  ~QtMessagePump() override { Detach(); }

  void Wake() override {
    std::lock_guard guard(lock_);
    if (receiver_ != nullptr && !posted_.exchange(true)) QCoreApplication::postEvent(receiver_, new QEvent(kTurnEvent));
  }

  // Delivers for the attached loop, the one that calls it.
  void Run(MessageLoop&, WindowHandle dialog, const std::function<bool()>& done) override {
    if (done()) return;
    QEventLoop events;
    running_.push_back({&events, &done, dialog, false});
    if (DialogBinding* binding = FindDialogBinding(dialog)) binding->Show();
    Wake();  // what is already queued is delivered inside the new loop
    events.exec(QEventLoop::DialogExec);
    std::erase_if(running_, [&](const ModalRun& r) { return r.events == &events; });
    if (DialogBinding* binding = FindDialogBinding(dialog)) binding->Hide();
    Wake();  // the rest goes to the loop outside
  }

  // Owner thread: the loop this pump delivers for; null stops delivery.
  void Attach(MessageLoop* loop) { loop_ = loop; }

  // Owner thread: no events any more; a Wake from a thread that still holds the pump does nothing.
  void Detach() {
    Receiver* receiver;
    {
      std::lock_guard guard(lock_);
      receiver = receiver_;
      receiver_ = nullptr;
    }
    delete receiver;  // and its posted events with it
    loop_ = nullptr;
  }

  bool Running(WindowHandle dialog) const {
    return std::any_of(running_.begin(), running_.end(), [&](const ModalRun& r) { return r.dialog == dialog; });
  }

 private:
  class Receiver final : public QObject {
   public:
    explicit Receiver(QtMessagePump& pump) : pump_(pump) {
      timer_.setSingleShot(true);
      timer_.setTimerType(Qt::PreciseTimer);
      QObject::connect(&timer_, &QTimer::timeout, this, [this] { pump_.Turn(); });
    }
    QTimer& timer() { return timer_; }

   protected:
    bool event(QEvent* event) override {
      if (event->type() != kTurnEvent) return QObject::event(event);
      pump_.Turn();
      return true;
    }

   private:
    QtMessagePump& pump_;
    QTimer timer_;
  };

  struct ModalRun {
    QEventLoop* events;
    const std::function<bool()>* done;
    WindowHandle dialog;
    bool quitting;
  };

  // Whether the innermost modal loop has ended: then nothing is delivered until it has returned.
  bool InnermostEnded() {
    if (running_.empty()) return false;
    ModalRun& innermost = running_.back();
    if (!innermost.quitting && (*innermost.done)()) {
      innermost.quitting = true;
      innermost.events->quit();
    }
    return innermost.quitting;
  }

  // One message per turn, so that Qt's own events come in between.
  void Turn() {
    posted_.store(false);
    if (loop_ == nullptr || InnermostEnded()) return;  // Run wakes again once that loop returned
    const bool delivered = loop_->DeliverNext();
    if (loop_ == nullptr || InnermostEnded()) return;
    if (delivered) Wake();
    ArmTimer();
  }

  void ArmTimer() {
    QTimer& timer = receiver_->timer();
    const std::optional<uint64_t> due = loop_->NextTimerDue();
    const auto clock = CurrentClock();
    if (!due || clock->scripted()) {
      timer.stop();
      return;
    }
    const uint64_t now = clock->Now();
    timer.start(*due > now ? static_cast<int>(std::min<uint64_t>(*due - now, INT_MAX)) : 0);
  }

  std::mutex lock_;  // keeps the receiver alive while another thread posts to it
  Receiver* receiver_;
  std::atomic<bool> posted_{false};
  MessageLoop* loop_ = nullptr;
  std::vector<ModalRun> running_;  // innermost last
};

QtMessageLoop::QtMessageLoop() {
  auto pump = std::make_shared<QtMessagePump>();
  loop_ = std::make_unique<MessageLoop>(pump);
  pump->Attach(loop_.get());
  previous_ = t_pump;
  t_pump = pump.get();
  pump_ = std::move(pump);
}

QtMessageLoop::~QtMessageLoop() {
  auto& pump = static_cast<QtMessagePump&>(*pump_);
  if (t_pump == &pump) t_pump = previous_;
  pump.Attach(nullptr);
  loop_.reset();
  pump.Detach();
}

// Watches the view for what would close it and turns it into messages for the dialog.
class DialogBinding::Forwarder final : public QObject {
 public:
  explicit Forwarder(DialogBinding& binding) : binding_(binding) {}

  void Post(uint32_t message, uint32_t wparam) const {
    WindowHandle target = binding_.dialog_;
    if (message == WM_KEYDOWN) {
      if (const WindowHandle active = CurrentMessageLoop().ActiveDialog(); active != 0) target = active;
    }
    PostMessage(target, message, wparam, 0);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != binding_.view_) return false;
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Escape) {
        Post(WM_KEYDOWN, VK_ESCAPE);
        return true;
      }
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Post(WM_KEYDOWN, VK_RETURN);
        return true;
      }
    }
    return false;
  }

 private:
  DialogBinding& binding_;
};

DialogBinding::DialogBinding(WindowHandle dialog, QDialog* view)
    : dialog_(dialog), view_(view), forwarder_(std::make_unique<Forwarder>(*this)) {
  Bindings()[dialog_] = this;
  view->installEventFilter(forwarder_.get());
  // accept(), reject(), done() and closing the window (which rejects) have hidden the view
  // already: it comes back, and the dialog's procedure decides.
  QObject::connect(view, &QDialog::finished, forwarder_.get(), [this](int result) {
    if (!showing_) return;
    forwarder_->Post(WM_COMMAND, static_cast<uint32_t>(result == QDialog::Accepted ? IDOK : IDCANCEL));
    if (view_) view_->show();
  });
  if (t_pump != nullptr && t_pump->Running(dialog_)) Show();
}

DialogBinding::~DialogBinding() {
  Hide();
  if (view_) view_->removeEventFilter(forwarder_.get());
  auto& bindings = Bindings();
  if (auto it = bindings.find(dialog_); it != bindings.end() && it->second == this) bindings.erase(it);
}

void DialogBinding::ForwardButton(QAbstractButton* button, uint32_t id) {
  QObject::connect(button, &QAbstractButton::clicked, forwarder_.get(),
                   [this, id] { forwarder_->Post(WM_COMMAND, id); });
}

void DialogBinding::Show() {
  if (!view_) return;
  showing_ = true;
  if (view_->windowModality() == Qt::NonModal) view_->setWindowModality(Qt::ApplicationModal);
  QWidget* owner = view_->parentWidget() == nullptr ? FindWindowWidget(GetParent(dialog_)) : nullptr;
  if (owner != nullptr && owner->window() != view_) {
    // Over the owner without becoming its child: the view belongs to whoever made it.
    owner = owner->window();
    view_->winId();
    if (owner->windowHandle() != nullptr) view_->windowHandle()->setTransientParent(owner->windowHandle());
    view_->adjustSize();
    view_->move(owner->frameGeometry().center() - view_->rect().center());
  }
  view_->show();
  view_->raise();
  view_->activateWindow();
}

void DialogBinding::Hide() {
  if (!showing_) return;
  showing_ = false;
  if (view_) view_->hide();
}

WidgetBinding::WidgetBinding(WindowHandle window, QWidget* widget) : window_(window) { Widgets()[window_] = widget; }

WidgetBinding::~WidgetBinding() { Widgets().erase(window_); }

QWidget* FindWindowWidget(WindowHandle window) {
  if (window == 0) return nullptr;
  if (const DialogBinding* dialog = FindDialogBinding(window)) return dialog->view();
  const auto it = Widgets().find(window);
  return it == Widgets().end() ? nullptr : it->second.data();
}

DialogBinding* FindDialogBinding(WindowHandle dialog) {
  if (dialog == 0) return nullptr;
  auto& bindings = Bindings();
  const auto it = bindings.find(dialog);
  return it == bindings.end() ? nullptr : it->second;
}

}  // namespace platform::qt
