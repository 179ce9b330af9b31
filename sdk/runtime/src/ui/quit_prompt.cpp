#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "duv/app_context.h"
#include "duv/dialogs.h"

namespace duv::ui {
namespace {

// The prompt's state is shared by the game's main-loop thread (offers), the
// input system's readers (the filter) and the UI thread (the dialog). The
// filter runs under the input system's lock, so it reads atomics only and
// the offer never holds the prompt's lock while it reads input.
struct QuitPrompt {
  std::mutex mutex;
  std::weak_ptr<const void> drawer_lifetime;
  ImGuiDrawer* drawer = nullptr;
  WindowedAppContext* context = nullptr;
  QuitPromptInput input;
  std::function<void()> on_quit;
  std::array<uint16_t, input::kMaxUsers> previous_buttons{};
  bool quit_selected = false;
  std::unique_ptr<ImGuiDialog> dialog;  // UI thread only

  std::atomic<bool> open{false};
  // Buttons that answered the prompt, hidden from the game until let go.
  std::array<std::atomic<uint16_t>, input::kMaxUsers> suppressed{};
};

QuitPrompt& Prompt() {
  static QuitPrompt prompt;
  return prompt;
}

class QuitPromptDialog final : public ImGuiDialog {
 public:
  explicit QuitPromptDialog(ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
  void OnDraw(ImGuiIO& io) override {
    bool quit_selected;
    {
      std::lock_guard lock(Prompt().mutex);
      quit_selected = Prompt().quit_selected;
    }
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowBgAlpha(imgui_drawer()->style().overlay_alpha);
    ImGui::Begin("##quit_prompt", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("Quit the game?");
    ImGui::Spacing();
    int answer = -1;
    auto button = [&](const char* label, bool selected, int value) {
      if (selected) ImGui::PushStyleColor(ImGuiCol_Button, imgui_drawer()->style().accent_color);
      if (ImGui::Button(label, ImVec2(120, 0))) answer = value;
      if (selected) ImGui::PopStyleColor();
    };
    button("Quit", quit_selected, 1);
    ImGui::SameLine();
    button("Keep playing", !quit_selected, 0);
    ImGui::End();
    if (answer >= 0) AnswerQuitPrompt(answer == 1);
  }
};

// Shows or removes the dialog on the UI thread, if the drawer still exists.
void PostDialogChange(QuitPrompt& prompt, bool show) {
  if (!prompt.context) return;
  prompt.context->CallInUIThread([show] {
    QuitPrompt& p = Prompt();
    std::lock_guard lock(p.mutex);
    if (!show || p.drawer_lifetime.expired()) {
      p.dialog.reset();
      return;
    }
    if (p.open && !p.dialog) p.dialog = std::make_unique<QuitPromptDialog>(p.drawer);
  });
}

// Closes the prompt (prompt's lock held); returns the quit action to run
// after the lock is let go.
std::function<void()> CloseLocked(QuitPrompt& prompt, bool quit) {
  prompt.open = false;
  // The buttons held now answered the prompt; the game must not see them.
  for (uint32_t user = 0; user < input::kMaxUsers; ++user)
    prompt.suppressed[user] = prompt.previous_buttons[user];
  if (prompt.input.blocking) prompt.input.blocking(false);
  PostDialogChange(prompt, false);
  if (!quit || !prompt.on_quit) return {};
  // The window is closed on the UI thread.
  auto on_quit = prompt.on_quit;
  WindowedAppContext* context = prompt.context;
  return [on_quit, context] {
    if (context && !context->IsInUIThread())
      context->CallInUIThread(on_quit);
    else
      on_quit();
  };
}

}  // namespace

void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext* context, QuitPromptInput input,
                     std::function<void()> on_quit) {
  QuitPrompt& prompt = Prompt();
  std::lock_guard lock(prompt.mutex);
  prompt.drawer = drawer;
  prompt.drawer_lifetime = drawer ? drawer->lifetime() : std::weak_ptr<const void>();
  prompt.context = context;
  prompt.input = std::move(input);
  prompt.on_quit = std::move(on_quit);
  prompt.previous_buttons.fill(0);
  prompt.quit_selected = false;
  prompt.open = false;
  for (auto& s : prompt.suppressed)
    s = 0;
}

void OfferQuitPrompt() {
  QuitPrompt& prompt = Prompt();
  decltype(QuitPromptInput::state) state;
  {
    std::lock_guard lock(prompt.mutex);
    state = prompt.input.state;
  }
  if (!state) return;
  std::array<uint16_t, input::kMaxUsers> buttons{};
  for (uint32_t user = 0; user < input::kMaxUsers; ++user) {
    input::InputGamepad gamepad{};
    if (state(user, gamepad)) buttons[user] = gamepad.buttons.get();
  }

  std::function<void()> after;
  {
    std::lock_guard lock(prompt.mutex);
    std::array<uint16_t, input::kMaxUsers> pressed{};
    for (uint32_t user = 0; user < input::kMaxUsers; ++user) {
      pressed[user] = buttons[user] & ~prompt.previous_buttons[user];
      prompt.previous_buttons[user] = buttons[user];
    }
    for (uint32_t user = 0; user < input::kMaxUsers; ++user) {
      if (!pressed[user]) continue;
      if (!prompt.open) {
        if (!(pressed[user] & input::kButtonBack)) continue;
        prompt.open = true;
        prompt.quit_selected = false;  // an accidental press keeps playing
        if (prompt.input.blocking) prompt.input.blocking(true);
        PostDialogChange(prompt, true);
        break;
      }
      if (pressed[user] & (input::kButtonDpadLeft | input::kButtonDpadRight))
        prompt.quit_selected = !prompt.quit_selected;
      if (pressed[user] & input::kButtonA) {
        after = CloseLocked(prompt, prompt.quit_selected);
        break;
      }
      if (pressed[user] & (input::kButtonB | input::kButtonBack)) {
        after = CloseLocked(prompt, false);
        break;
      }
    }
  }
  if (after) after();
}

void QuitPromptInputFilter(uint32_t user_index, input::InputState& state) {
  QuitPrompt& prompt = Prompt();
  if (prompt.open) {
    state.gamepad = input::InputGamepad{};
    return;
  }
  if (user_index >= input::kMaxUsers) return;
  uint16_t buttons = state.gamepad.buttons.get();
  uint16_t suppressed = prompt.suppressed[user_index].load();
  if (!suppressed) return;
  suppressed &= buttons;  // a button let go is the game's again
  prompt.suppressed[user_index] = suppressed;
  state.gamepad.buttons.set(buttons & ~suppressed);
}

bool IsQuitPromptOpen() {
  return Prompt().open;
}

void AnswerQuitPrompt(bool quit) {
  QuitPrompt& prompt = Prompt();
  std::function<void()> after;
  {
    std::lock_guard lock(prompt.mutex);
    if (!prompt.open) return;
    after = CloseLocked(prompt, quit);
  }
  if (after) after();
}

}  // namespace duv::ui
