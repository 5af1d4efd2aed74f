#pragma once
// A small JSON writer for the commands' --json output: objects and arrays in order, strings
// escaped, bytes outside ASCII taken as Latin-1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace cli {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view latin1);
  // A file name as the system holds it: its bytes when they are valid UTF-8, else Latin-1.
  JsonWriter& FileName(std::string_view bytes);
  JsonWriter& Number(int64_t value);
  JsonWriter& Unsigned(uint64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Key and value in one step.
  template <typename T>
  JsonWriter& Field(std::string_view key, const T& value);
  const std::string& str() const { return text_; }

 private:
  void BeforeValue();
  void AppendQuoted(std::string_view latin1, bool utf8 = false);
  std::string text_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

template <typename T>
JsonWriter& JsonWriter::Field(std::string_view key, const T& value) {
  Key(key);
  if constexpr (std::is_same_v<T, bool>) return Bool(value);
  else if constexpr (std::is_convertible_v<T, std::string_view>) return String(value);
  else if constexpr (std::is_signed_v<T>) return Number(value);
  else return Unsigned(value);
}

}  // namespace cli
