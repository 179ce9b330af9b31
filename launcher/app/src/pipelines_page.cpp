// The pipeline preparation before Play: the check that starts it, the poll
// that plays on once its run has ended, and the "Compiling shaders" page.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/game_files/pipelines.h"
#include "launcher/log.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

constexpr uint32_t kAccent = 0xff1a6aff;

float UiClockSeconds() {
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return static_cast<float>(std::fmod(now, 1000.0));
}

}  // namespace

bool App::PreparePipelinesIfNeeded(const std::vector<std::string>& game_arguments) {
  if (pass_pipeline_check_once_) {
    pass_pipeline_check_once_ = false;
    return false;
  }
  if (!options_.cindral) return false;
  if (!PipelinesNeeded(program_folder_)) return false;
  pipeline_preparation_.Start(program_folder_, game_arguments);
  preparing_pipelines_ = true;
  request_ = kRequestNone;
  return true;
}

void App::PollPipelines() {
  if (!preparing_pipelines_) return;
  if (pipeline_preparation_.Snapshot().state == PreparationState::kRunning) return;
  preparing_pipelines_ = false;
  pass_pipeline_check_once_ = true;
  pipeline_preparation_.ClearIfFinished();
  request_ = kRequestPlay;
}

void App::PipelinesPage(ImVec2 size) {
  PollPipelines();
  if (!preparing_pipelines_) return;
  const PreparationProgress progress = pipeline_preparation_.Snapshot();
  DrawBackground(size, 0.55f);

  const float width = std::min(size.x - Scaled(112), Scaled(640));
  const float height = std::min(size.y - Scaled(64), Scaled(330));
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  const float left = std::floor(centre.x - width / 2 + 0.5f);
  const float top = std::floor(centre.y - height / 2 + 0.5f);
  const ImRect panel(left, top, std::floor(left + width + 0.5f), std::floor(top + height + 0.5f));
  FillRect(panel, 0xed151212, 16.0f);
  StrokeRect(panel, 0x1affffff, 16.0f, 1.0f);

  const float x = panel.Min.x + Scaled(36);
  const float w = panel.GetWidth() - Scaled(72);
  float y = panel.Min.y + Scaled(32);
  const TextStyle title{kSourceSansBold, 13.0f, 0.22f};
  DrawText(title, ImVec2(x, y), kAccent, ToUpper("Velvance: Emberline"));
  y += LineHeight(title) + Scaled(8);
  y += DrawWrappedText({kOswaldBold, 40.0f, 0.0f}, ImVec2(x, y), w, 1.0f, 0xffefeded,
                       ToUpper(texts_[294])) +
       Scaled(14);
  y += DrawWrappedText({kSourceSansRegular, 16.0f, 0.0f}, ImVec2(x, y), w, 1.55f, 0xffd0c9c9,
                       texts_[295]) +
       Scaled(22);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (progress.total > 0) {
    DrawProgressBar(ImRect(x, y, x + w, y + Scaled(8)),
                    static_cast<float>(double(progress.done) / double(progress.total)), 0x1fffffff,
                    kAccent);
    DrawText({kSourceSansSemiBold, 15.0f, 0.0f}, ImVec2(x, y + Scaled(8) + Scaled(10)), 0xffd0c9c9,
             FormatText(texts_[296], int(progress.done), int(progress.total)));
  } else {
    const ImVec2 spinner(x + Scaled(10), y + Scaled(10));
    draw->AddCircle(spinner, Scaled(10), 0xff302a2a, 32, Scaled(2.5f));
    const float t = UiClockSeconds();
    draw->PathArcTo(spinner, Scaled(10), 5 * t, 5 * t + 1.9f, 16);
    draw->PathStroke(kAccent, 0, Scaled(2.5f));
  }

  const float row_top = panel.Max.y - Scaled(32) - Scaled(52);
  PromptButtonStyle skip_style;
  skip_style.kind = kPromptButtonDark;
  skip_style.glyph = 'B';
  skip_style.text = {kSourceSansSemiBold, 16.0f, 0.0f};
  skip_style.height = 52.0f;
  skip_style.padding = 24.0f;
  skip_style.rounding = 10.0f;
  skip_style.glyph_size = 24.0f;
  skip_style.gap = 10.0f;
  const HitFlags skip =
      PromptButton("##skip_compiling", ImVec2(x, row_top), skip_style, texts_[297], true);
  page_focus_item_ = ImGui::GetID("##skip_compiling");
  ImGui::SetItemDefaultFocus();
  if (skip.pressed || PromptPressed(kPromptBack) ||
      ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false)) {
    pipeline_preparation_.RequestSkip();
  }
  const float note_x = x + PromptButtonWidth(skip_style, texts_[297]) + Scaled(16);
  DrawWrappedText({kSourceSansRegular, 14.0f, 0.0f}, ImVec2(note_x, row_top + Scaled(8)),
                  panel.Max.x - Scaled(36) - note_x, 1.4f, 0xffb2a9a9, texts_[298]);
}

}  // namespace launcher
