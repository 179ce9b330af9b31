// The first-run setup page: its steps, the check of the chosen disc image
// and the extraction it starts.
#include "launcher/game_files/page/setup_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>

#include "launcher/game_files/game_data.h"
#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "profile_store/profile_store.h"

namespace launcher {
namespace {

constexpr const char* kGameTitle = "Velvance: Emberline";
constexpr const char* kRegion = "USA";
constexpr const char* kGameProgramShown = "Corvane.exe";
// What the welcome step says the game needs on the drive.
constexpr uint64_t kWelcomeNeededBytes = 6385225225ull;

// Colours are packed with alpha in the top byte, then blue, green and red, ImGui's default order:
// 0xff6b7bf0 is opaque with red f0, green 7b and blue 6b. Swapping the order turns the reds blue.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kBody = 0xffd0c9c9;
constexpr uint32_t kMuted = 0xffb2a9a9;
constexpr uint32_t kDimLabel = 0xff9c9393;
constexpr uint32_t kErrorRed = 0xff6b7bf0;
constexpr uint32_t kGreen = 0xff89c45b;
constexpr uint32_t kCheckingBlue = 0xff66a0ff;
constexpr uint32_t kDarkInk = 0xff000a2a;

// The steps share these four styles. A step that needs a variation changes its own copy, because a
// change here shows on every button drawn with the style.
const PromptButtonStyle kPrimary{
    kPromptButtonAccent, 'A', {kOswaldBold, 22.0f, 0.06f}, 60, 34, 10, 28, 12};
const PromptButtonStyle kSecondary{
    kPromptButtonDark, 0, {kSourceSansSemiBold, 16.0f, 0.0f}, 60, 24, 10, 24, 10};
const PromptButtonStyle kSmall{
    kPromptButtonDark, 'X', {kSourceSansBold, 14.0f, 0.0f}, 40, 16, 8, 22, 8};
const PromptButtonStyle kDanger{
    kPromptButtonRedOutline, 'B', {kSourceSansBold, 16.0f, 0.0f}, 60, 24, 10, 24, 10};

// Takes the style by value, so the shared constant passed in keeps its own padding.
PromptButtonStyle With(PromptButtonStyle style, float padding) {
  style.padding = padding;
  return style;
}

// The steady clock never steps back when the system time is changed, so differences between two
// readings can be divided by when the extraction speed is measured.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// In window pixels, already scaled. Drawing moves y down past what was drawn, while x and width
// stay as Draw set them for the card.
struct Cursor {
  float x;
  float y;
  float width;
};

// The label, the title and the body of a step, from the cursor down.
void DrawStepHeader(Cursor& cursor, std::string_view label, std::string_view title,
                    std::string_view body, float title_size, uint32_t title_colour,
                    float gap_after_title) {
  const TextStyle label_style{kSourceSansBold, 13.0f, 0.22f};
  DrawText(label_style, ImVec2(cursor.x, cursor.y), colour::kAccent, ToUpper(label));
  cursor.y += LineHeight(label_style) + Scaled(8);
  const TextStyle title_style{kOswaldBold, title_size, 0.0f};
  // DrawWrappedText returns the height it used, so a title that wraps to two lines in a longer
  // language pushes the body and everything under it down.
  cursor.y += DrawWrappedText(title_style, ImVec2(cursor.x, cursor.y), cursor.width, 1.0f,
                              title_colour, ToUpper(title));
  cursor.y += Scaled(gap_after_title);
  const TextStyle body_style{kSourceSansRegular, 16.0f, 0.0f};
  // The cursor ends right under the body with no gap added; each step adds its own before it draws
  // on.
  cursor.y +=
      DrawWrappedText(body_style, ImVec2(cursor.x, cursor.y), cursor.width, 1.55f, kBody, body);
}

// The language's MoreTexts entry, or the LauncherTexts one it stands for.
std::string MoreOr(int language, size_t more, const LauncherTexts& texts, size_t fallback) {
  // An entry may be null, and building a std::string from a null pointer is undefined, so the test
  // has to come before the conversion.
  const char* text = MoreTexts(language)[more];
  return text != nullptr ? text : texts[fallback];
}

// The card's place, in points: from the window's left edge, below the
// header and above the footer (each 32 in), and its widest.
struct CardLayout {
  float left = 56;
  float header = 72;
  float footer = 52;
  float gap = 32;
  float widest = 600;
  float padding_x = 36;
  float padding_y = 32;
  // The height kept for the button row. Draw puts the row's top at the card's bottom less
  // padding_y and this, which is 32 + 60 = 92 points up.
  float buttons = 60;
};
constexpr CardLayout kCard;

}  // namespace

// What the steps of one frame share: where the step draws, where its
// buttons sit, the decimal point of the language, the prompts pressed and
// what the frame asks the shell for.
struct SetupPage::Frame {
  // Draw builds a new Frame for each call, so a prompt or a request never carries over into the
  // next frame. Whatever must last longer belongs in the page's own members.
  Cursor cursor;
  float buttons_y = 0;
  char decimal = '.';
  bool back_prompt = false;
  bool x_prompt = false;
  Requests requests;
};

// A space_needed above zero marks a failure for lack of room and selects the text with the two
// sizes. Any other failure names the file and gives the extraction's own message.
std::string ExtractionFailureText(const LauncherTexts& texts, const ExtractionProgress& progress) {
  if (progress.space_needed > 0) {
    // Text 291 carries the language's decimal separator in its first byte; an empty entry gives a
    // point.
    const char decimal = texts[291][0] != '\0' ? texts[291][0] : '.';
    return FormatText(texts[274], FormatGb(progress.space_needed, decimal).c_str(),
                      FormatGb(progress.space_free, decimal).c_str());
  }
  return FormatText(texts[285], progress.failed_path.c_str(), progress.message.c_str());
}

// Counts in units of 1024 * 1024 * 1024 bytes and rounds to one decimal: 6385225225 bytes are
// 5.947 units, so the text is "5.9", or "5,9" with a comma as separator. The unit name is left to
// the caller.
std::string FormatGb(uint64_t bytes, char decimal_separator) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / 1073741824.0);
  std::string result(text);
  std::replace(result.begin(), result.end(), '.', decimal_separator);
  return result;
}

std::string TimeLeftText(uint64_t bytes_done, uint64_t bytes_total, double bytes_per_second) {
  // Written as a negated comparison so that a speed that is not a number also ends here. The
  // second test keeps the unsigned subtraction below from wrapping when everything is done. The
  // text returned is a dash in UTF-8.
  if (!(bytes_per_second > 1.0) || bytes_done >= bytes_total) return "\xe2\x80\x94";
  // Adding 0.5 before the cut rounds to the nearest second. With 750000000 bytes left at 10000000
  // a second this gives 75, shown as "01:15". Minutes are not split into hours, so two hours read
  // "120:00".
  const int64_t seconds =
      static_cast<int64_t>(static_cast<double>(bytes_total - bytes_done) / bytes_per_second + 0.5);
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Only the done state gives 100. While the state is anything else the figure stops at 99, even
// when all bytes are counted: 1999 of 2000 and 2000 of 2000 both show 99. The division cuts, so
// the figure never runs ahead of the work.
int ExtractionPercent(int32_t state, uint64_t bytes_done, uint64_t bytes_total) {
  if (state == kExtractionDone) return 100;
  if (bytes_total == 0) return 0;
  return static_cast<int>(std::min<uint64_t>(bytes_done * 100 / bytes_total, 99));
}

// [SECTION] Check and dialog

void SetupPage::StartIsoCheck(PageShell& shell, const std::string& path_utf8) {
  // One check runs at a time, and a path that arrives meanwhile is dropped. The future stays valid
  // until Poll takes its result; assigning over a running one would block this thread until the
  // old check ended.
  if (iso_check_task_.valid()) return;
  error_.clear();
  // With the old verdict gone, ImageStep shows neither a usable nor a refused image while the new
  // check runs.
  iso_check_.reset();
  // Going through char8_t makes the path constructor read the bytes as UTF-8, whatever narrow
  // encoding the platform uses.
  const std::filesystem::path path(
      std::u8string(reinterpret_cast<const char8_t*>(path_utf8.data()), path_utf8.size()));
  chosen_image_ = PathToUtf8(path);
  LogLine("setup: checking %s", chosen_image_.c_str());
  // The lambda holds its own copy of the path and touches no member, so the check shares nothing
  // with the page until Poll collects the result.
  iso_check_task_ = std::async(std::launch::async, [path] { return CheckIso(path); });
  shell.RequestRedraw();
}

// Brings the results of background work into the page: the path from the launcher's chooser, the
// answer of the desktop's chooser, the finished check and the extraction's progress. It never
// waits for any of them. The step methods draw from the members it sets, so it has to be called
// regularly for the page to move on.
void SetupPage::Poll(PageShell& shell) {
  std::optional<std::string> chosen;
  {
    // The shell's file chooser is handed the same iso_dialog_, so the path is taken under its
    // lock. The block ends before StartIsoCheck is called, which keeps the lock short.
    std::lock_guard<std::mutex> hold(iso_dialog_->lock);
    chosen = std::move(iso_dialog_->path);
    // Moving out of an optional leaves it engaged. Without the reset the next poll would find a
    // path again and start another check.
    iso_dialog_->path.reset();
  }
  // A path that arrives after the player has left the image step is taken and thrown away, so no
  // check starts behind another step.
  if (chosen && step_ == 1) StartIsoCheck(shell, *chosen);
  if (iso_desktop_chooser_.valid()) {
    shell.RequestRedraw();  // frames go on until the answer is taken
    // A wait of zero only asks whether the answer is there, so the frame is not held up while the
    // desktop's window is open.
    if (iso_desktop_chooser_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      // get() also makes the future invalid, which is what lets ChooseDiscImage open a chooser
      // again.
      const platform::ChooserAnswer answer = iso_desktop_chooser_.get();
      if (answer.outcome == platform::ChooserOutcome::kChosen) {
        LogLine("setup: the desktop's chooser chose %s", PathToUtf8(answer.path).c_str());
        if (step_ == 1) StartIsoCheck(shell, PathToUtf8(answer.path));
      } else if (answer.outcome == platform::ChooserOutcome::kCancelled) {
        LogLine("setup: the desktop's chooser was cancelled");
        focus_pending_ = true;
      } else {
        LogLine("setup: no desktop chooser (%s); the launcher's own", answer.problem.c_str());
        // Remembered in the shell, so later choices go straight to the launcher's own chooser
        // instead of failing here first.
        shell.set_desktop_chooser_missing();
        if (step_ == 1) OpenOwnImageChooser(shell);
      }
    }
  }
  if (iso_check_task_.valid() &&
      iso_check_task_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    // Taking the result ends the checking state, since ImageStep reads valid() for it. From here
    // on iso_check_ holds the verdict until the next check starts.
    iso_check_ = iso_check_task_.get();
    LogLine("setup: check of %s: status %d", PathToUtf8(iso_check_->image_path).c_str(),
            iso_check_->status);
    // A new verdict may be logged once by RefusalPanel, and the button that suits it, Extract or
    // another choice, takes the focus.
    refusal_logged_ = false;
    focus_pending_ = true;
    shell.RequestRedraw();
  }
  const ExtractionProgress progress = extraction_.Snapshot();
  // Reduced to 1 while running, 2 when done and 0 for everything else, so a failed extraction
  // counts the same as one that has not started.
  extraction_state_ = progress.state == kExtractionRunning ? 1
                      : progress.state == kExtractionDone  ? 2
                                                           : 0;
  if (progress.state == kExtractionRunning) {
    const int64_t now = SteadyNs();
    // The first reading only sets the baseline; there is no speed until a second one at least half
    // a second later. StartExtraction puts the time back to 0, so a new run does not measure
    // against the last one.
    if (rate_sample_time_ == 0) {
      rate_sample_time_ = now;
      rate_sample_bytes_ = progress.bytes_done;
    } else if (now - rate_sample_time_ >= 500000000) {
      const double elapsed = static_cast<double>(now - rate_sample_time_) / 1e9;
      const double instant =
          static_cast<double>(progress.bytes_done - rate_sample_bytes_) / elapsed;
      // Smooths the speed so the time left does not jump: 70 percent of the old value plus 30
      // percent of the new. From 100 MB/s, a sample of 50 gives 85. The first sample is taken
      // whole, or the figure would have to climb from zero.
      bytes_per_second_ =
          bytes_per_second_ > 0.0 ? 0.7 * bytes_per_second_ + 0.3 * instant : instant;
      rate_sample_time_ = now;
      rate_sample_bytes_ = progress.bytes_done;
    }
  }
  if (step_ != step_logged_) {
    LogLine("setup: step %d", step_);
    step_logged_ = step_;
  }
}

void SetupPage::ChooseDiscImage(PageShell& shell) {
  const LauncherTexts& texts = shell.texts();
  // Only one chooser may be open, whether the desktop's or the launcher's. Further presses do
  // nothing until it has answered.
  if (iso_desktop_chooser_.valid() || shell.file_chooser_open()) return;
  if (!shell.desktop_chooser_missing()) {
    // The desktop's chooser first; the answer is taken by the poll.
    platform::ChooserRequest request;
    request.title = texts[254];
    request.filter_name = "ISO";
    request.filter_pattern = "*.iso";
    if (!chosen_image_.empty())
      request.start_in = std::filesystem::path(chosen_image_).parent_path();
    std::shared_ptr<std::atomic<bool>> stop = shell.chooser_stop_flag();
    // The chooser blocks until the player answers, so it runs on its own thread. The request is
    // copied, and the shared pointer to the stop flag keeps the flag alive for as long as the
    // thread may read it.
    iso_desktop_chooser_ = std::async(std::launch::async, [request, stop] {
      return platform::ChooseWithDesktop(request, stop.get());
    });
    LogLine("setup: asking the desktop's chooser for a disc image");
    return;
  }
  OpenOwnImageChooser(shell);
}

void SetupPage::OpenOwnImageChooser(PageShell& shell) {
  // Desktops without a chooser of their own get the launcher's: it starts in
  // the player's home folder, or beside the last image chosen.
  std::filesystem::path start;
  if (!chosen_image_.empty()) start = std::filesystem::path(chosen_image_).parent_path();
  std::error_code error;
  // The overload with an error code does not throw on an unreadable path; it returns false. A
  // folder that has vanished, such as one on an unplugged drive, then gives way to HOME, and to
  // the program folder when HOME is not set.
  if (start.empty() || !std::filesystem::is_directory(start, error)) {
    const char* home = std::getenv("HOME");
    start = home != nullptr ? std::filesystem::path(home) : shell.program_folder();
  }
  // The answer comes back through iso_dialog_, where Poll picks it up; nothing is returned here.
  shell.OpenFileChooser(ChooserKind::kDiscImage, start, iso_dialog_);
  LogLine("setup: choosing a disc image in %s", PathToUtf8(start).c_str());
  shell.RequestRedraw();
}

// [SECTION] Page

ImRect SetupPage::Card(ImVec2 size) {
  // The viewport's position is added because the rectangle is in absolute coordinates. In a 1280
  // by 720 window at the origin and a scale of 1, the card runs from x 56 to 656, as 600 is less
  // than 1280 - 112, and from y 72 + 32 = 104 to 720 - 52 - 32 = 636.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float wx = viewport->Pos.x;
  const float wy = viewport->Pos.y;
  const float x0 = wx + Scaled(kCard.left);
  const float y0 = wy + std::round(Scaled(kCard.header)) + Scaled(kCard.gap);
  const float x1 = x0 + std::min(size.x - Scaled(2 * kCard.left), Scaled(kCard.widest));
  const float y1 = wy + size.y - std::round(Scaled(kCard.footer)) - Scaled(kCard.gap);
  return ImRect(x0, y0, x1, y1);
}

SetupPage::Requests SetupPage::Draw(PageShell& shell, const ImRect& card) {
  const LauncherTexts& texts = shell.texts();
  Frame f;
  f.cursor = {card.Min.x + Scaled(kCard.padding_x), card.Min.y + Scaled(kCard.padding_y),
              (card.Max.x - card.Min.x) - Scaled(2 * kCard.padding_x)};
  // The buttons hang from the card's bottom, not from the text, so they keep their place however
  // long a step's text is.
  f.buttons_y = card.Max.y - Scaled(kCard.padding_y) - Scaled(kCard.buttons);
  f.decimal = texts[291][0] != '\0' ? texts[291][0] : '.';
  // While a popup is open the prompts belong to it. Reading them here as well would let one press
  // act on both the popup and the step behind it.
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  f.back_prompt = !popup_open && PromptPressed(kPromptBack);
  f.x_prompt = !popup_open && PromptPressed(kPromptActionX);
  if (!popup_open && PromptPressed(kPromptActionY)) f.requests.donate = true;
  // One step is drawn per call. A GoTo from inside a step therefore shows in the next frame, and
  // the rest of the current step still finishes with its own data.
  if (step_ == 0) {
    WelcomeStep(shell, f);
  } else if (step_ == 1) {
    ImageStep(shell, f);
  } else if (step_ == 2) {
    ExtractionStep(shell, f);
  } else if (step_ == 3) {
    DoneStep(shell, f);
  }
  return f.requests;
}

// The step's main button takes the focus once after each change.
void SetupPage::MainButton(const char* label) {
  // Applies to the item submitted last, so MainButton must directly follow the PromptButton it is
  // meant for, with the same label; a different label would give another ID and the focus would
  // miss the button.
  ImGui::SetItemDefaultFocus();
  if (focus_pending_) {
    RequestFocus(ImGui::GetID(label), true);
    focus_pending_ = false;
  }
}

void SetupPage::GoTo(PageShell& shell, int step) {
  // focus_pending_ stays set until a step calls MainButton, which may be several frames later. The
  // redraw is needed because the new step is not on screen yet.
  step_ = step;
  focus_pending_ = true;
  shell.RequestRedraw();
}

void SetupPage::WelcomeStep(PageShell& shell, Frame& f) {
  const LauncherTexts& texts = shell.texts();
  DrawStepHeader(f.cursor, texts[496], MoreOr(shell.language(), 0, texts, 244),
                 MoreOr(shell.language(), 1, texts, 245), 52, kText, 16);
  const uint64_t free = FreeDiskSpace(shell.program_folder());
  const std::string rows[3][2] = {
      {texts[246], FormatText(texts[247], kGameTitle)},
      {texts[248], FormatText(texts[249], kGameProgramShown)},
      {texts[250], FormatText(texts[251], FormatGb(kWelcomeNeededBytes, f.decimal).c_str(),
                              FormatGb(free, f.decimal).c_str())},
  };
  const Icon icons[3] = {Icon::kDisc, Icon::kFolder, Icon::kDrive};
  const TextStyle row_title{kSourceSansBold, 15.0f, 0.0f};
  const TextStyle row_text{kSourceSansRegular, 14.0f, 0.0f};
  const TextStyle note_style{kSourceSansRegular, 13.0f, 0.0f};
  // The text block's height, but never less than the 40 points of the icon tile.
  const float inner =
      std::max(LineHeight(row_title) + Scaled(2) + LineHeight(row_text), Scaled(40));
  // The last argument, false, makes this a measurement only. It has to match the drawing call
  // below in style, width and line height, or the fit test works with the wrong height.
  const float note_height =
      DrawWrappedText(note_style, ImVec2(), f.cursor.width, 1.4f, kDimLabel, texts[252], false);
  float above = 24, padding = 12, between = 10;
  // Tests whether rows and note fit above the buttons, and tightens the spacing if not. With rows
  // of 40 points the block takes 24 + 3 * 64 + 20 + 6 = 242 points plus the note; the tighter
  // values bring that to 16 + 3 * 52 + 12 + 6 = 190.
  if (f.cursor.y + Scaled(above) + 3 * (inner + 2 * Scaled(padding)) + 2 * Scaled(between) +
          Scaled(6) + note_height >
      f.buttons_y) {
    above = 16;
    padding = 6;
    between = 6;
  }
  float y = f.cursor.y + Scaled(above);
  for (int i = 0; i < 3; ++i) {
    const ImRect row(f.cursor.x, y, f.cursor.x + f.cursor.width, y + inner + 2 * Scaled(padding));
    FillRect(row, 0x0dffffff, 10);
    const ImRect tile(row.Min.x + Scaled(14), row.GetCenter().y - Scaled(20),
                      row.Min.x + Scaled(54), row.GetCenter().y + Scaled(20));
    FillRect(tile, 0xff111b30, 8);
    DrawIcon(icons[i], ImVec2(tile.Min.x + Scaled(9), tile.Min.y + Scaled(9)), 22, colour::kAccent,
             1.8f, false);
    const float text_x = tile.Max.x + Scaled(14);
    const float text_width = row.Max.x - text_x - Scaled(14);
    const float lines = LineHeight(row_title) + Scaled(2) + LineHeight(row_text);
    const float top = row.GetCenter().y - lines / 2;
    DrawText(row_title, ImVec2(text_x, top), kText, Ellipsize(row_title, rows[i][0], text_width));
    // Only a hint on the drive row: the start button works all the same. The test that can hold
    // back the extraction uses the chosen image's own size and is made in StartExtraction.
    const uint32_t text_colour = (i == 2 && free < kWelcomeNeededBytes) ? kErrorRed : kMuted;
    DrawText(row_text, ImVec2(text_x, top + LineHeight(row_title) + Scaled(2)), text_colour,
             Ellipsize(row_text, rows[i][1], text_width));
    y = row.Max.y + Scaled(between);
  }
  // The loop leaves y one gap below the last row, so that gap is taken back before the note's own
  // 6 points are added. The fit test above counts it the same way.
  DrawWrappedText(note_style, ImVec2(f.cursor.x, y - Scaled(between) + Scaled(6)), f.cursor.width,
                  1.4f, kDimLabel, texts[252]);
  const std::string start = ToUpper(texts[253]);
  const bool started =
      PromptButton("##start", ImVec2(f.cursor.x, f.buttons_y), kPrimary, start).pressed;
  MainButton("##start");
  // Placed from the width of the first button, so the style and text measured must be the ones it
  // was drawn with.
  const float quit_x = f.cursor.x + PromptButtonWidth(kPrimary, start) + Scaled(14);
  const bool quit =
      PromptButton("##quit", ImVec2(quit_x, f.buttons_y), kSecondary, texts[17]).pressed;
  if (started) {
    GoTo(shell, 1);
  } else if (quit || f.back_prompt) {
    f.requests.close = true;
  }
}

void SetupPage::ImageStep(PageShell& shell, Frame& f) {
  const LauncherTexts& texts = shell.texts();
  // At most one of these three is true. All are false before the first image is chosen, and then
  // only the drop zone shows.
  const bool checking = iso_check_task_.valid();
  const bool usable = !checking && iso_check_ && iso_check_->status == kIsoUsable;
  const bool refused = !checking && iso_check_ && iso_check_->status != kIsoUsable;
  DrawStepHeader(f.cursor, FormatText(texts[497], 2, 4), texts[254],
                 FormatText(texts[255], kGameTitle), 52, kText, 14);
  float y = f.cursor.y + Scaled(22);
  // Collects the X prompt and the browse or other-image button, whichever was used, so that
  // ChooseDiscImage is called from one place.
  bool choose = f.x_prompt;
  if (refused) {
    RefusalPanel(shell, f, y, choose);
  } else {
    DropZone(shell, f, y, checking, usable, choose);
  }
  const PromptButtonStyle extract_style = With(kPrimary, 30);
  const std::string extract_text = ToUpper(texts[261]);
  const bool extract = PromptButton("##extract", ImVec2(f.cursor.x, f.buttons_y), extract_style,
                                    extract_text, usable)
                           .pressed;
  // One button at most claims the focus in a frame: Extract for a usable image, the other-image
  // button for a refused one, browse when there is no verdict. During a check none does, and Poll
  // asks for the focus again when it ends.
  if (usable) MainButton("##extract");
  const bool back =
      PromptButton("##back",
                   ImVec2(f.cursor.x + PromptButtonWidth(extract_style, extract_text) + Scaled(14),
                          f.buttons_y),
                   kSecondary, texts[260])
          .pressed;
  if (extract && usable) {
    StartExtraction(shell, f);
  } else if (choose) {
    ChooseDiscImage(shell);
  } else if (back || f.back_prompt) {
    GoTo(shell, 0);
  }
}

// The refused image: why, the file and what it holds, and another choice.
void SetupPage::RefusalPanel(PageShell& shell, Frame& f, float y, bool& choose) {
  const LauncherTexts& texts = shell.texts();
  std::string title, body, detected;
  // The first three cases share one message and differ only in what was detected. A title ID is
  // padded to eight hex digits, so 0xAB reads "Title ID 000000AB". Any status without a case of
  // its own gets the general text.
  switch (iso_check_->status) {
    case kIsoNotXbox360:
    case kIsoNoDefaultXex:
    case kIsoOtherGame:
      title = texts[262];
      body = FormatText(texts[263], kGameTitle);
      detected = iso_check_->status == kIsoNotXbox360 ? std::string(texts[270])
                 : iso_check_->status == kIsoNoDefaultXex
                     ? std::string(texts[271])
                     : FormatText("Title ID %08X", iso_check_->title_id);
      break;
    case kIsoOtherVersion:
      title = texts[264];
      body = FormatText(texts[265], kGameTitle, kRegion);
      detected = FormatText("%s (CRC %s)", kGameTitle,
                            FormatText("%08X", iso_check_->default_xex_crc).c_str());
      break;
    default:
      title = texts[266];
      body = texts[267];
      detected = texts[270];
      break;
  }
  // The panel is drawn again every frame, but the refusal is logged once; Poll clears the flag
  // when a new verdict arrives.
  if (!refusal_logged_) {
    LogLine("setup: refused: %s | %s | %s", title.c_str(), body.c_str(), detected.c_str());
    refusal_logged_ = true;
  }
  const TextStyle title_style{kOswaldBold, 22.0f, 0.0f};
  const TextStyle body_style{kSourceSansRegular, 15.0f, 0.0f};
  const TextStyle label_style{kSourceSansRegular, 14.0f, 0.0f};
  const TextStyle value_style{kSourceSansBold, 14.0f, 0.0f};
  // Leaves room for the 20 point inset, the 40 point circle and a gap of 14, so the text starts 74
  // points in.
  const float text_x = f.cursor.x + Scaled(20) + Scaled(40) + Scaled(14);
  const float text_width = f.cursor.x + f.cursor.width - Scaled(20) - text_x;
  const float title_h =
      DrawWrappedText(title_style, ImVec2(), text_width, 1.2f, kText, ToUpper(title), false);
  const float body_h =
      DrawWrappedText(body_style, ImVec2(), text_width, 1.45f, 0xffc4c9e3, body, false);
  const float content = std::max(Scaled(40), title_h + Scaled(4) + body_h + Scaled(14) +
                                                 2 * LineHeight(label_style) + Scaled(6));
  const ImRect panel(f.cursor.x, y, f.cursor.x + f.cursor.width, y + content + 2 * Scaled(18));
  FillRect(panel, WithAlpha(0xff2b33b8, 0.16f), 12);
  StrokeRect(panel, WithAlpha(0xff6b7bf0, 0.55f), 12, 1);
  const ImVec2 centre(panel.Min.x + Scaled(20) + Scaled(20), panel.Min.y + Scaled(18 + 20));
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, Scaled(20), 0xff2b33b8, 32);
  DrawIcon(Icon::kClose, ImVec2(centre.x - Scaled(10), centre.y - Scaled(10)), 20, 0xffffffff, 2.6f,
           false);
  float ty = panel.Min.y + Scaled(18);
  ty += DrawWrappedText(title_style, ImVec2(text_x, ty), text_width, 1.2f, kText, ToUpper(title));
  ty += Scaled(4);
  ty += DrawWrappedText(body_style, ImVec2(text_x, ty), text_width, 1.45f, 0xffc4c9e3, body);
  ty += Scaled(14);
  const float value_x = text_x + Scaled(130 + 12);
  const float value_width = panel.Max.x - Scaled(20) - value_x;
  DrawText(label_style, ImVec2(text_x, ty), kMuted, texts[268]);
  DrawText(value_style, ImVec2(value_x, ty), kText,
           Ellipsize(value_style, PathToUtf8(iso_check_->image_path), value_width));
  ty += LineHeight(label_style) + Scaled(6);
  DrawText(label_style, ImVec2(text_x, ty), kMuted, texts[269]);
  DrawText(value_style, ImVec2(value_x, ty), kText, Ellipsize(value_style, detected, value_width));
  y = panel.Max.y + Scaled(14);
  PromptButtonStyle other = kSmall;
  other.text = {kSourceSansBold, 15.0f, 0.0f};
  other.height = 44;
  other.padding = 18;
  if (PromptButton("##other", ImVec2(f.cursor.x, y), other, texts[272]).pressed) choose = true;
  MainButton("##other");
  const TextStyle hint{kSourceSansRegular, 14.0f, 0.0f};
  DrawText(hint, ImVec2(f.cursor.x + PromptButtonWidth(other, texts[272]) + Scaled(12), y), kMuted,
           texts[273], Scaled(44));
}

// The zone to drop an image on or browse from, and the image being checked
// or found usable.
void SetupPage::DropZone(PageShell& shell, Frame& f, float y, bool checking, bool usable,
                         bool& choose) {
  const LauncherTexts& texts = shell.texts();
  const ImRect zone(f.cursor.x, y, f.cursor.x + f.cursor.width, y + Scaled(150));
  FillRect(zone, 0x08ffffff, 12);
  DashedRoundRect(zone, 0x33ffffff, 12, 6, 4);
  const TextStyle drop_style{kSourceSansMedium, 15.0f, 0.0f};
  const float browse_w = PromptButtonWidth(kSmall, texts[499]);
  // Icon, gap, one text line, gap and the 40 point button, added up to centre them in the zone.
  // With a line of 20 points the stack is 110, which leaves 20 above and below in the zone's 150.
  const float stack = Scaled(30 + 10) + LineHeight(drop_style) + Scaled(10) + Scaled(40);
  float sy = zone.GetCenter().y - stack / 2;
  DrawIcon(Icon::kUpload, ImVec2(zone.GetCenter().x - Scaled(15), sy), 30, kMuted, 1.6f, false);
  sy += Scaled(30 + 10);
  const ImVec2 drop_size = MeasureText(drop_style, texts[256]);
  DrawText(drop_style, ImVec2(zone.GetCenter().x - drop_size.x / 2, sy), kText, texts[256]);
  sy += LineHeight(drop_style) + Scaled(10);
  if (PromptButton("##browse", ImVec2(zone.GetCenter().x - browse_w / 2, sy), kSmall, texts[499])
          .pressed) {
    choose = true;
  }
  if (!usable && !checking) MainButton("##browse");
  y = zone.Max.y;
  if (checking || usable) {
    y += Scaled(12);
    const TextStyle name_style{kSourceSansMedium, 15.0f, 0.0f};
    const TextStyle info_style{kSourceSansRegular, 13.0f, 0.0f};
    const TextStyle status_style{kSourceSansBold, 14.0f, 0.0f};
    const float content =
        std::max(Scaled(40), LineHeight(name_style) + (usable ? LineHeight(info_style) : 0));
    const ImRect row(f.cursor.x, y, f.cursor.x + f.cursor.width, y + content + Scaled(24));
    FillRect(row, 0x0dffffff, 10);
    StrokeRect(row, usable ? WithAlpha(0xff89c45b, 0.45f) : 0x14ffffff, 10, 1);
    const ImRect tile(row.Min.x + Scaled(12), row.GetCenter().y - Scaled(20),
                      row.Min.x + Scaled(52), row.GetCenter().y + Scaled(20));
    FillRect(tile, 0x14ffffff, 8);
    DrawIcon(Icon::kDisc, ImVec2(tile.Min.x + Scaled(9), tile.Min.y + Scaled(9)), 22, kBody, 1.8f,
             false);
    const std::string status = usable ? texts[258] : texts[257];
    // For a usable image the check mark's 16 points and its gap of 6 count as part of the status,
    // so that the name is shortened before it reaches the mark.
    const float status_w = MeasureText(status_style, status).x + (usable ? Scaled(16 + 6) : 0.0f);
    const float name_x = tile.Max.x + Scaled(14);
    const float name_w = row.Max.x - Scaled(14) - status_w - Scaled(12) - name_x;
    // During a check iso_check_ is empty, so the name has to come from chosen_image_. Reading the
    // verdict here without the test would access an empty optional.
    const std::string name = usable ? PathToUtf8(iso_check_->image_path) : chosen_image_;
    const float top =
        row.GetCenter().y - (LineHeight(name_style) + (usable ? LineHeight(info_style) : 0)) / 2;
    DrawText(name_style, ImVec2(name_x, top), kText, Ellipsize(name_style, name, name_w));
    if (usable) {
      // file_size is signed; a negative value is raised to 0 first, since the conversion to
      // unsigned would turn it into an enormous size.
      const std::string info =
          FormatText(texts[259], kGameTitle, kRegion) + " \xc2\xb7 " +
          FormatGb(static_cast<uint64_t>(std::max<int64_t>(iso_check_->file_size, 0)), f.decimal) +
          " GB";
      DrawText(info_style, ImVec2(name_x, top + LineHeight(name_style)), kMuted,
               Ellipsize(info_style, info, name_w));
    }
    float sx = row.Max.x - Scaled(14) - status_w;
    const float sy2 = row.GetCenter().y - LineHeight(status_style) / 2;
    if (usable) {
      DrawIcon(Icon::kCheck, ImVec2(sx, row.GetCenter().y - Scaled(8)), 16, kGreen, 2.6f, false);
      sx += Scaled(16 + 6);
    }
    DrawText(status_style, ImVec2(sx, sy2), usable ? kGreen : kCheckingBlue, status);
    y = row.Max.y;
  }
  // Set by StartExtraction when room is short and cleared when another image is checked or an
  // extraction starts, so it stays readable across frames.
  if (!error_.empty()) {
    DrawWrappedText({kSourceSansRegular, 14.0f, 0.0f}, ImVec2(f.cursor.x, y + Scaled(12)),
                    f.cursor.width, 1.4f, kErrorRed, error_);
  }
}

// Extract pressed on a usable image: when the drive has room, the
// extraction into `assets` starts and the next step shows it.
void SetupPage::StartExtraction(PageShell& shell, Frame& f) {
  const LauncherTexts& texts = shell.texts();
  // Called only with a usable verdict, so iso_check_ holds a value. The space is read at the
  // press, not reused from the welcome step, because it may have changed since.
  const uint64_t free = FreeDiskSpace(shell.program_folder());
  const uint64_t needed = iso_check_->listing.total_bytes + kExtractionSpareBytes;
  // A reading of 0 does not stop the extraction here. If it then runs out of room, the failure
  // comes back with space_needed set and ExtractionStep shows the sizes.
  if (free != 0 && free < needed) {
    error_ = FormatText(texts[274], FormatGb(needed, f.decimal).c_str(),
                        FormatGb(free, f.decimal).c_str());
    LogLine("setup: %s", error_.c_str());
    shell.RequestRedraw();
  } else {
    error_.clear();
    // Clears the last run's speed, baseline and logged text before the new run, so that the first
    // time left shown is a dash and not a figure from the old speed.
    bytes_per_second_ = 0;
    rate_sample_time_ = 0;
    progress_logged_.clear();
    // A pace above zero slows the extraction by sleeping that many milliseconds at each call of
    // the observer. It is captured by value, as the observer runs apart from this method, and is
    // set before Start so that it is in place when the work begins.
    if (const int pace = extraction_pace_ms_; pace > 0) {
      extraction_.SetChunkObserver([pace](uint64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pace));
        return true;
      });
    }
    extraction_.Start(iso_check_->image_path, iso_check_->listing,
                      shell.program_folder() / "assets");
    LogLine("setup: extracting %s into %s", PathToUtf8(iso_check_->image_path).c_str(),
            PathToUtf8(shell.program_folder() / "assets").c_str());
    GoTo(shell, 2);
  }
}

void SetupPage::ExtractionStep(PageShell& shell, Frame& f) {
  const LauncherTexts& texts = shell.texts();
  // Taken anew rather than from Poll's extraction_state_, which does not tell a failure from an
  // idle state.
  const ExtractionProgress progress = extraction_.Snapshot();
  const bool done = progress.state == kExtractionDone;
  const bool failed = progress.state == kExtractionFailed;
  std::string title = MoreOr(shell.language(), 20, texts, 275),
              body = MoreOr(shell.language(), 21, texts, 276);
  if (done) {
    title = texts[277];
    body = texts[278];
  } else if (failed) {
    title = texts[284];
    body = ExtractionFailureText(texts, progress);
  }
  DrawStepHeader(f.cursor, FormatText(texts[497], 3, 4), title, body, 52,
                 failed ? kErrorRed : kText, 14);
  float y = f.cursor.y + Scaled(28);
  const int percent = ExtractionPercent(progress.state, progress.bytes_done, progress.bytes_total);
  const TextStyle percent_style{kOswaldBold, 88.0f, 0.0f};
  const std::string percent_text = FormatText("%d%%", percent);
  DrawText(percent_style, ImVec2(f.cursor.x, y), failed ? kErrorRed : colour::kAccent, percent_text,
           Scaled(88 * 0.9f));
  const TextStyle small{kSourceSansRegular, 14.0f, 0.0f};
  const std::string time_left =
      done
          ? std::string(texts[500])
          : FormatText(
                texts[279],
                TimeLeftText(progress.bytes_done, progress.bytes_total, bytes_per_second_).c_str());
  DrawText(small, ImVec2(f.cursor.x + f.cursor.width - MeasureText(small, time_left).x, y), kMuted,
           time_left, Scaled(88 * 0.9f));
  // Percentage and time left are logged only when the text shown changes; otherwise each frame
  // would add a line.
  const std::string shown = percent_text + " " + time_left;
  if (shown != progress_logged_) {
    LogLine("setup: extraction shows %s", shown.c_str());
    progress_logged_ = shown;
  }
  y += Scaled(88 * 0.9f) + Scaled(14);
  // The bar uses the exact share instead of the whole percentage, so it moves smoothly between two
  // numbers and can be full while the figure still reads 99. A total of 0 must not be divided by
  // and shows an empty bar.
  const float fraction =
      done ? 1.0f
           : (progress.bytes_total == 0
                  ? 0.0f
                  : static_cast<float>(static_cast<double>(progress.bytes_done) /
                                       static_cast<double>(progress.bytes_total)));
  DrawProgressBar(ImRect(f.cursor.x, y, f.cursor.x + f.cursor.width, y + Scaled(14)), fraction,
                  0x1affffff, failed ? kErrorRed : colour::kAccent);
  y += Scaled(14) + Scaled(18);
  const TextStyle file_label{kSourceSansBold, 12.0f, 0.1f};
  // The 24 points are the 12 above the label and the 12 below the file name; the 3 between the two
  // lines return in the drawing below.
  const ImRect panel(f.cursor.x, y, f.cursor.x + f.cursor.width,
                     y + Scaled(24) + LineHeight(file_label) + Scaled(3) + LineHeight(small));
  FillRect(panel, 0x0dffffff, 10);
  DrawText(file_label, ImVec2(panel.Min.x + Scaled(14), panel.Min.y + Scaled(12)), kDimLabel,
           ToUpper(texts[280]));
  const std::string current =
      done || progress.current_file.empty() ? std::string("\xe2\x80\x94") : progress.current_file;
  DrawText(small,
           ImVec2(panel.Min.x + Scaled(14),
                  panel.Min.y + Scaled(12) + LineHeight(file_label) + Scaled(3)),
           kBody, Ellipsize(small, current, panel.GetWidth() - Scaled(28)));
  y = panel.Max.y + Scaled(14);
  DrawIcon(Icon::kCheck, ImVec2(f.cursor.x, y), 16, kGreen, 2.6f, false);
  DrawText(small, ImVec2(f.cursor.x + Scaled(24), y), kMuted, FormatText(texts[281], kGameTitle));
  // Progress comes from the extraction, not from input, so each frame asks for the next one while
  // it runs. When it ends, the requests stop with it.
  if (progress.state == kExtractionRunning) shell.RequestRedraw();

  ExtractionButtons(shell, f, done, failed);
}

// Continue once done, Back after a failure, else Cancel.
void SetupPage::ExtractionButtons(PageShell& shell, Frame& f, bool done, bool failed) {
  const LauncherTexts& texts = shell.texts();
  if (done) {
    const std::string text = ToUpper(texts[283]);
    const bool pressed =
        PromptButton("##continue", ImVec2(f.cursor.x, f.buttons_y), kPrimary, text).pressed;
    MainButton("##continue");
    // Asked for in every frame that shows the finished extraction, not only on the press, so
    // whoever handles the request must expect it repeatedly.
    f.requests.load_achievements = true;
    if (pressed) {
      LogLine("setup: installed");
      GoTo(shell, 3);
    }
  } else if (failed) {
    PromptButtonStyle back_style = kSecondary;
    back_style.glyph = 'B';
    const bool pressed =
        PromptButton("##back", ImVec2(f.cursor.x, f.buttons_y), back_style, texts[260]).pressed;
    MainButton("##back");
    // The verdict in iso_check_ is kept, so the image step comes back with the image still usable
    // and Extract can be pressed again without a new check.
    if (pressed || f.back_prompt) GoTo(shell, 1);
  } else {
    // Cancel does not call MainButton, so the focus is not moved to it. focus_pending_ stays set
    // from GoTo and goes to Continue or Back once the run has ended.
    const bool pressed =
        PromptButton("##cancel", ImVec2(f.cursor.x, f.buttons_y), kDanger, texts[282]).pressed;
    if (pressed || f.back_prompt) {
      // The extraction is told to stop before the page returns to the image step, where Extract
      // could start the next one.
      extraction_.Stop();
      LogLine("setup: extraction cancelled");
      GoTo(shell, 1);
    }
  }
}

void SetupPage::DoneStep(PageShell& shell, Frame& f) {
  const LauncherTexts& texts = shell.texts();
  const ImVec2 centre(f.cursor.x + Scaled(32), f.cursor.y + Scaled(32));
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, Scaled(32), colour::kAccent, 48);
  DrawIcon(Icon::kCheck, ImVec2(centre.x - Scaled(16), centre.y - Scaled(16)), 32, kDarkInk, 2.8f,
           false);
  // Moves the header below the 64 point circle and a gap of 22.
  f.cursor.y += Scaled(64 + 22);
  DrawStepHeader(f.cursor, texts[498], MoreOr(shell.language(), 17, texts, 286),
                 MoreOr(shell.language(), 18, texts, 287), 56, kText, 16);
  const TextStyle note_style{kSourceSansRegular, 14.0f, 0.0f};
  const float note_y = f.cursor.y + Scaled(16);
  // Measured with the same width, 14 points less on each side, as the drawing below, because the
  // background must be filled before the text goes on top. Its 24 extra points are 12 above and 12
  // below.
  const float note_h = DrawWrappedText(note_style, ImVec2(), f.cursor.width - Scaled(28), 1.45f,
                                       kMuted, texts[288], false);
  FillRect(ImRect(f.cursor.x, note_y, f.cursor.x + f.cursor.width, note_y + note_h + Scaled(24)),
           0x0dffffff, 10);
  DrawWrappedText(note_style, ImVec2(f.cursor.x + Scaled(14), note_y + Scaled(12)),
                  f.cursor.width - Scaled(28), 1.45f, kMuted, texts[288]);
  PromptButtonStyle play_style = With(kPrimary, 40);
  play_style.text = {kOswaldBold, 24.0f, 0.06f};
  const std::string play_text = ToUpper(texts[18]);
  const bool play =
      PromptButton("##play", ImVec2(f.cursor.x, f.buttons_y), play_style, play_text).pressed;
  MainButton("##play");
  PromptButtonStyle review_style = With(kSecondary, 22);
  review_style.glyph = 'X';
  const bool review =
      PromptButton(
          "##review",
          ImVec2(f.cursor.x + PromptButtonWidth(play_style, play_text) + Scaled(14), f.buttons_y),
          review_style, texts[289])
          .pressed;
  // Both choices are only passed to the shell through the frame's requests; the page stays on this
  // step. Play wins when both come in one frame, and the back prompt is not read here.
  if (play) {
    f.requests.play = true;
  } else if (review || f.x_prompt) {
    f.requests.review = true;
  }
}

}  // namespace launcher
