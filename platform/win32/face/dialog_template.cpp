#include "platform/win32/face/dialog_template.hpp"

#include <algorithm>

namespace platform::win32 {

std::wstring Utf16(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

namespace {

void PutWords(std::vector<WORD>& out, DWORD value) {
  out.push_back(LOWORD(value));
  out.push_back(HIWORD(value));
}

void PutText(std::vector<WORD>& out, const std::string& text) {
  for (wchar_t c : Utf16(text)) out.push_back(static_cast<WORD>(c));
  out.push_back(0);
}

}  // namespace

DialogTemplateWriter::DialogTemplateWriter(DWORD style, const std::string& caption, int x, int y, int width,
                                           int height, const std::string& font, int point_size) {
  PutWords(words_, style | DS_SETFONT);
  PutWords(words_, 0);  // extended style
  words_.push_back(0);  // control count, counted as they come
  for (int v : {x, y, width, height}) words_.push_back(static_cast<WORD>(static_cast<short>(v)));
  words_.push_back(0);  // no menu
  words_.push_back(0);  // the system's dialog class
  PutText(words_, caption);
  words_.push_back(static_cast<WORD>(point_size));
  PutText(words_, font);
}

void DialogTemplateWriter::Item(int id, DWORD style, int x, int y, int width, int height) {
  if (words_.size() % 2 != 0) words_.push_back(0);  // items start on 32-bit boundaries
  PutWords(words_, style);
  PutWords(words_, 0);
  for (int v : {x, y, width, height}) words_.push_back(static_cast<WORD>(static_cast<short>(v)));
  words_.push_back(static_cast<WORD>(id));
  ++words_[4];  // DLGTEMPLATE::cdit
}

void DialogTemplateWriter::Add(WORD class_atom, int id, DWORD style, int x, int y, int width, int height,
                               const std::string& text) {
  Item(id, style, x, y, width, height);
  words_.push_back(0xFFFF);
  words_.push_back(class_atom);
  PutText(words_, text);
  words_.push_back(0);  // no creation data
}

void DialogTemplateWriter::Add(const std::string& class_name, int id, DWORD style, int x, int y, int width,
                               int height, const std::string& text) {
  Item(id, style, x, y, width, height);
  PutText(words_, class_name);
  PutText(words_, text);
  words_.push_back(0);
}

}  // namespace platform::win32
