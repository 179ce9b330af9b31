// Message boxes the runtime shows the user (SDL2 message boxes), and the test
// interface that answers them instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace duv {

enum class MessageBoxKind : uint32_t {
  kInformation = 0,
  kWarning = 1,
  kError = 2,
};

// Shows `text` in a box with one OK button, on no owner window, and waits
// until the user closes it. Without a display the text goes to the standard
// error stream. Safe from any thread.
void ShowSimpleMessageBox(MessageBoxKind kind, std::string_view text);

// [SECTION] Test interface
// While a ScopedMessageBoxHandler lives, boxes are not shown: the handler gets
// each one instead. Handlers nest; the newest one answers.
struct MessageBoxRecord {
  MessageBoxKind kind;
  std::string text;
};
using MessageBoxHandler = std::function<void(const MessageBoxRecord&)>;

class ScopedMessageBoxHandler {
 public:
  explicit ScopedMessageBoxHandler(MessageBoxHandler handler);
  ~ScopedMessageBoxHandler();
  ScopedMessageBoxHandler(const ScopedMessageBoxHandler&) = delete;
  ScopedMessageBoxHandler& operator=(const ScopedMessageBoxHandler&) = delete;

 private:
  MessageBoxHandler previous_;
};

}  // namespace duv
