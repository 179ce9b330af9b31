// The first-run setup: the welcome, the choice and check of the disc image,
// the extraction with its progress and the last step that offers to play.
// One card with the current step's content; the check runs on a task of its
// own and the extraction on its worker, both taken here without waiting.
// What the shell does about a step (closing, playing, leaving the setup) the
// page asks for in its requests.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/game_files/disc_image.h"
#include "launcher/game_files/extraction.h"
#include "launcher/shell/page_shell.h"
#include "launcher/texts/texts.h"
#include "platform/desktop_chooser.h"

namespace launcher {

// [SECTION] Values

// A size in GB with one decimal, `decimal_separator` between its parts.
std::string FormatGb(uint64_t bytes, char decimal_separator);
// The extraction's time left, "%02d:%02d" in minutes and seconds, or the em
// dash while no rate above 1 byte per second is known or nothing is left.
std::string TimeLeftText(uint64_t bytes_done, uint64_t bytes_total, double bytes_per_second);
// The body of the failed extraction step: the free-space failure in the
// language's words and number format, any other as "<path>: <message>".
std::string ExtractionFailureText(const LauncherTexts& texts, const ExtractionProgress& progress);
// The percentage shown: 100 only once done, else at most 99.
int ExtractionPercent(int32_t state, uint64_t bytes_done, uint64_t bytes_total);

// [SECTION] The page

class SetupPage {
 public:
  // What a frame of the page asks the shell for.
  struct Requests {
    bool donate = false;             // Y: the donation page
    bool close = false;              // Quit, or Back on the welcome
    bool load_achievements = false;  // the game files are in place
    bool play = false;               // the last step's Play
    bool review = false;             // the last step's review of the settings
  };

  // The card of the setup in a window of `size`.
  static ImRect Card(ImVec2 size);
  // Once a frame: the chooser's answer, the check's result and the
  // extraction's rate; logs a new step.
  void Poll(PageShell& shell);
  // Draws the current step in `card` (the launcher's own chooser is drawn
  // by the shell instead while it is open).
  Requests Draw(PageShell& shell, const ImRect& card);
  // Checks a disc image chosen or dropped.
  void StartIsoCheck(PageShell& shell, const std::string& path_utf8);
  // The step's main button takes the focus again (the chooser closed).
  void RefocusMainButton() { focus_pending_ = true; }
  // --launcher_extraction_pace_ms: each chunk waits that long (0 none).
  void set_extraction_pace_ms(int ms) { extraction_pace_ms_ = ms; }

  int step() const { return step_; }
  // 1 while the extraction runs, 2 once it is done, else 0.
  int extraction_state() const { return extraction_state_; }
  bool check_pending() const { return iso_check_task_.valid(); }
  // The image chosen last (UTF-8), which the chooser selects first.
  const std::string& chosen_image() const { return chosen_image_; }

  struct Frame;

 private:
  void ChooseDiscImage(PageShell& shell);
  void OpenOwnImageChooser(PageShell& shell);
  void MainButton(const char* label);
  void GoTo(PageShell& shell, int step);
  // The steps, and the parts of the image step.
  void WelcomeStep(PageShell& shell, Frame& f);
  void ImageStep(PageShell& shell, Frame& f);
  void RefusalPanel(PageShell& shell, Frame& f, float y, bool& choose);
  void DropZone(PageShell& shell, Frame& f, float y, bool checking, bool usable, bool& choose);
  void StartExtraction(PageShell& shell, Frame& f);
  void ExtractionStep(PageShell& shell, Frame& f);
  void ExtractionButtons(PageShell& shell, Frame& f, bool done, bool failed);
  void DoneStep(PageShell& shell, Frame& f);

  int step_ = 0;
  int extraction_state_ = 0;
  bool focus_pending_ = true;
  std::string chosen_image_;
  std::future<IsoCheck> iso_check_task_;
  std::optional<IsoCheck> iso_check_;
  std::shared_ptr<ChosenPath> iso_dialog_ = std::make_shared<ChosenPath>();
  std::future<platform::ChooserAnswer> iso_desktop_chooser_;
  Extraction extraction_;
  std::string error_;
  int64_t rate_sample_time_ = 0;
  uint64_t rate_sample_bytes_ = 0;
  double bytes_per_second_ = 0.0;
  int step_logged_ = -1;
  std::string progress_logged_;
  bool refusal_logged_ = false;
  int extraction_pace_ms_ = 0;
};

}  // namespace launcher
