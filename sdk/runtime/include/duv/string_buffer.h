// A growable text buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace duv::string {

class StringBuffer {
 public:
  explicit StringBuffer(size_t initial_capacity = 0) { text_.reserve(initial_capacity); }

  void Append(char c) { text_.push_back(c); }
  void Append(const char* text) {
    if (text) text_.append(text);
  }
  void Append(std::string_view text) { text_.append(text); }
  // Forgets the text; the capacity stays.
  void Reset() { text_.clear(); }

  size_t length() const { return text_.size(); }
  const char* buffer() const { return text_.c_str(); }
  // Everything appended since the last Reset, in order.
  std::string to_string() const { return text_; }
  std::string_view to_string_view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace duv::string
