#include "platform/message_box.hpp"

#include <cctype>
#include <iostream>

namespace platform {

MessageAnswer SafeAnswer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo: return MessageAnswer::No;
    case MessageButtons::YesNoCancel: return MessageAnswer::Cancel;
    case MessageButtons::RetryCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesOtherNo: return MessageAnswer::No;
  }
  return MessageAnswer::Cancel;
}

namespace {

const char* IconWord(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return "info";
    case MessageIcon::Warning: return "warning";
    case MessageIcon::Error: return "error";
    case MessageIcon::Question: return "question";
    case MessageIcon::None: break;
  }
  return "message";
}

struct Choice {
  char key;
  std::string label;
  MessageAnswer answer;
};

std::vector<Choice> ChoicesOf(const MessageBoxRequest& request) {
  switch (request.buttons) {
    case MessageButtons::Ok: return {{'o', "Ok", MessageAnswer::Ok}};
    case MessageButtons::OkCancel: return {{'o', "Ok", MessageAnswer::Ok}, {'c', "Cancel", MessageAnswer::Cancel}};
    case MessageButtons::YesNo: return {{'y', "Yes", MessageAnswer::Yes}, {'n', "No", MessageAnswer::No}};
    case MessageButtons::YesNoCancel:
      return {{'y', "Yes", MessageAnswer::Yes}, {'n', "No", MessageAnswer::No}, {'c', "Cancel", MessageAnswer::Cancel}};
    case MessageButtons::RetryCancel:
      return {{'r', "Retry", MessageAnswer::Retry}, {'c', "Cancel", MessageAnswer::Cancel}};
    case MessageButtons::YesOtherNo: {
      const std::string yes = request.yes_label.empty() ? "Yes" : request.yes_label;
      const std::string other = request.other_label.empty() ? "Other" : request.other_label;
      const auto key = [](const std::string& label) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
      };
      return {{key(yes), yes, MessageAnswer::Yes},
              {key(other), other, MessageAnswer::Other},
              {'n', "No", MessageAnswer::No}};
    }
  }
  return {};
}

}  // namespace

TerminalMessageBox::TerminalMessageBox(std::ostream& out, std::istream* in) : out_(out), in_(in) {}

MessageAnswer TerminalMessageBox::Show(const MessageBoxRequest& request) {
  out_ << "[" << IconWord(request.icon) << "] " << request.caption << ": " << request.text << "\n";
  const auto choices = ChoicesOf(request);
  if (choices.size() < 2 || in_ == nullptr) {
    out_.flush();
    return SafeAnswer(request.buttons);
  }
  for (;;) {
    out_ << "  ";
    for (const auto& c : choices) out_ << "[" << c.key << "]" << c.label.substr(1) << " ";
    out_ << "? " << std::flush;
    std::string line;
    if (!std::getline(*in_, line)) return SafeAnswer(request.buttons);
    if (line.empty()) continue;
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    for (const auto& c : choices)
      if (c.key == key) return c.answer;
  }
}

void ScriptedMessageBox::Answer(MessageAnswer answer) {
  std::lock_guard guard(lock_);
  script_.push_back(answer);
}

MessageAnswer ScriptedMessageBox::Show(const MessageBoxRequest& request) {
  std::lock_guard guard(lock_);
  shown_.push_back(request);
  if (script_.empty()) return SafeAnswer(request.buttons);
  const MessageAnswer answer = script_.front();
  script_.pop_front();
  return answer;
}

std::vector<MessageBoxRequest> ScriptedMessageBox::shown() const {
  std::lock_guard guard(lock_);
  return shown_;
}

void ScriptedMessageBox::Clear() {
  std::lock_guard guard(lock_);
  shown_.clear();
  script_.clear();
}

namespace {
std::mutex g_port_lock;
// Never destroyed: a library of ours that the process unloads at its end (after this library's
// own statics are gone) still takes its port back out of the slot.
std::shared_ptr<MessageBoxPort>& PortSlot() {
  static auto* port = new std::shared_ptr<MessageBoxPort>(std::make_shared<TerminalMessageBox>(std::cerr, nullptr));
  return *port;
}
}  // namespace

void SetMessageBoxPort(std::shared_ptr<MessageBoxPort> port) {
  std::lock_guard guard(g_port_lock);
  PortSlot() = port ? std::move(port) : std::make_shared<TerminalMessageBox>(std::cerr, nullptr);
}

std::shared_ptr<MessageBoxPort> CurrentMessageBoxPort() {
  std::lock_guard guard(g_port_lock);
  return PortSlot();
}

MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) {
  return CurrentMessageBoxPort()->Show({text, caption, icon, buttons});
}

MessageAnswer ShowMessageBox(const MessageBoxRequest& request) { return CurrentMessageBoxPort()->Show(request); }

}  // namespace platform
