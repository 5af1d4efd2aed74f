#pragma once
// Message boxes as a port: cores ask a question or report a failure, and whatever face runs
// them (a window, the terminal, a test script) shows it and gives the answer back.
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
// YesOtherNo: a question with a third answer between Yes (the default) and No, each of the first
// two named by the request's labels.
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, YesOtherNo };
enum class MessageAnswer { Ok, Cancel, Yes, No, Retry, Other };

struct MessageBoxRequest {
  MessageBoxRequest() = default;
  MessageBoxRequest(std::string text_, std::string caption_, MessageIcon icon_ = MessageIcon::None,
                    MessageButtons buttons_ = MessageButtons::Ok)
      : text(std::move(text_)), caption(std::move(caption_)), icon(icon_), buttons(buttons_) {}

  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
  std::string yes_label;    // YesOtherNo: the Yes button's text ("Yes" when empty)
  std::string other_label;  // YesOtherNo: the third answer's text
  uint32_t number = 0;      // which message of its program's table this is; 0 for none
};

class MessageBoxPort {
 public:
  virtual ~MessageBoxPort() = default;
  virtual MessageAnswer Show(const MessageBoxRequest& request) = 0;
};

// The answer a box gives when nobody can choose: the first button (Ok or Yes or Retry) is
// never assumed; a question defaults to its safe answer.
MessageAnswer SafeAnswer(MessageButtons buttons);

// Prints the box to a stream; asks on an input stream when one is given and the box has a
// choice, otherwise answers with SafeAnswer.
class TerminalMessageBox final : public MessageBoxPort {
 public:
  TerminalMessageBox(std::ostream& out, std::istream* in);
  MessageAnswer Show(const MessageBoxRequest& request) override;

 private:
  std::ostream& out_;
  std::istream* in_;
};

// For tests: records every box and answers from a script; an exhausted script answers SafeAnswer.
class ScriptedMessageBox final : public MessageBoxPort {
 public:
  void Answer(MessageAnswer answer);
  MessageAnswer Show(const MessageBoxRequest& request) override;
  std::vector<MessageBoxRequest> shown() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::deque<MessageAnswer> script_;
  std::vector<MessageBoxRequest> shown_;
};

// The process-wide port the cores use. Defaults to a terminal box on standard error that does
// not read standard input.
void SetMessageBoxPort(std::shared_ptr<MessageBoxPort> port);
std::shared_ptr<MessageBoxPort> CurrentMessageBoxPort();
MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                             MessageIcon icon = MessageIcon::None,
                             MessageButtons buttons = MessageButtons::Ok);
MessageAnswer ShowMessageBox(const MessageBoxRequest& request);

}  // namespace platform
