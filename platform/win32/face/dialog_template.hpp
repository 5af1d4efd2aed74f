#pragma once
// Dialog templates built in memory, and the text conversions the system's "W" functions need.
// A static library of its own, as zolcard.dll's dialogs use it too without the face's DLL.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// Our UTF-8 texts as the system's "W" functions take them, and back.
std::wstring Utf16(std::string_view text);
std::string Utf8(std::wstring_view text);

// An in-memory dialog template of the system's (DLGTEMPLATE and its items, each on a 32-bit
// boundary as the system reads them), built control by control in dialog units, for
// DialogBoxIndirectParamW and CreateDialogIndirectParamW. DS_SETFONT is added to the style.
class DialogTemplateWriter {
 public:
  static constexpr WORD kButtonClass = 0x0080, kStaticClass = 0x0082;
  DialogTemplateWriter(DWORD style, const std::string& caption, int x, int y, int width, int height,
                       const std::string& font, int point_size);
  // A control of one of the system's predefined classes (its atom) or of a class by name.
  void Add(WORD class_atom, int id, DWORD style, int x, int y, int width, int height, const std::string& text);
  void Add(const std::string& class_name, int id, DWORD style, int x, int y, int width, int height,
           const std::string& text);
  const std::vector<WORD>& words() const { return words_; }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Item(int id, DWORD style, int x, int y, int width, int height);
  std::vector<WORD> words_;
};

}  // namespace platform::win32
