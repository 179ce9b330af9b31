// The first-run setup: the welcome, the choice and check of the disc image,
// the extraction with its progress and the last step that offers to play.
// One card with the current step's content; the check runs on a task of its
// own and the extraction on its worker, both taken here without waiting.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>

#include "launcher/app/app.h"
#include "launcher/app/command_line.h"
#include "launcher/app/errors.h"
#include "launcher/game_files/game_data.h"
#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

constexpr const char* kGameTitle = "Velvance: Emberline";
constexpr const char* kRegion = "USA";
constexpr const char* kGameProgramShown = "Corvane.exe";
// What the welcome step says the game needs on the drive.
constexpr uint64_t kWelcomeNeededBytes = 6385225225ull;

// Packed as ImGui takes them, red in the lowest byte and alpha in the highest: kErrorRed
// 0xff6b7bf0 is red 240, green 123, blue 107. Swapping red and blue is the usual slip when a web
// colour is copied here.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kBody = 0xffd0c9c9;
constexpr uint32_t kMuted = 0xffb2a9a9;
constexpr uint32_t kDimLabel = 0xff9c9393;
constexpr uint32_t kErrorRed = 0xff6b7bf0;
constexpr uint32_t kGreen = 0xff89c45b;
constexpr uint32_t kCheckingBlue = 0xff66a0ff;
constexpr uint32_t kDarkInk = 0xff000a2a;

// Shared looks of the buttons. Steps that need another padding, height or glyph change a copy,
// through With or a local variable, and leave these constants alone.
const PromptButtonStyle kPrimary{
    kPromptButtonAccent, 'A', {kOswaldBold, 22.0f, 0.06f}, 60, 34, 10, 28, 12};
const PromptButtonStyle kSecondary{
    kPromptButtonDark, 0, {kSourceSansSemiBold, 16.0f, 0.0f}, 60, 24, 10, 24, 10};
const PromptButtonStyle kSmall{
    kPromptButtonDark, 'X', {kSourceSansBold, 14.0f, 0.0f}, 40, 16, 8, 22, 8};
const PromptButtonStyle kDanger{
    kPromptButtonRedOutline, 'B', {kSourceSansBold, 16.0f, 0.0f}, 60, 24, 10, 24, 10};

// Takes the style by value, so the shared constant passed in isn't touched.
PromptButtonStyle With(PromptButtonStyle style, float padding) {
  style.padding = padding;
  return style;
}

// A monotonic clock: the intervals for the transfer rate stay right when the system time is set
// during an extraction.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --launcher_extraction_pace_ms=N slows the extraction down so that its
// progress can be watched: each chunk waits N milliseconds (at most 10 s).
int ExtractionPaceMs(std::span<const std::string> arguments) {
  const std::string value = ReadCommandLineValue(arguments, kExtractionPaceOption);
  // The checks guarantee that std::stoi can't throw: one to five digits and nothing else. "2500"
  // gives 2500 and "99999" is capped at 10000, while "100000" with its six digits and "-5" both
  // give 0, no delay.
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::min(std::stoi(value), 10000);
}

// The place where the next piece of a step goes. DrawStepHeader moves y down past what it drew,
// and x and width stay the same.
struct Cursor {
  float x;
  float y;
  float width;
};

// The label, the title and the body of a step, from the cursor down.
void DrawStepHeader(Cursor& cursor, std::string_view label, std::string_view title,
                    std::string_view body, float title_size, uint32_t title_colour,
                    float gap_after_title) {
  // The three parts are stacked by their measured heights, so a title that wraps to two lines in
  // some language pushes the body and all that follows down.
  const TextStyle label_style{kSourceSansBold, 13.0f, 0.22f};
  DrawText(label_style, ImVec2(cursor.x, cursor.y), colour::kAccent, ToUpper(label));
  cursor.y += LineHeight(label_style) + Scaled(8);
  const TextStyle title_style{kOswaldBold, title_size, 0.0f};
  cursor.y += DrawWrappedText(title_style, ImVec2(cursor.x, cursor.y), cursor.width, 1.0f,
                              title_colour, ToUpper(title));
  cursor.y += Scaled(gap_after_title);
  const TextStyle body_style{kSourceSansRegular, 16.0f, 0.0f};
  cursor.y +=
      DrawWrappedText(body_style, ImVec2(cursor.x, cursor.y), cursor.width, 1.55f, kBody, body);
}

bool EndsWithIso(const std::string& name) {
  // Without this test, substr would get a start that has wrapped around for names under four
  // characters, and it would throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The cast to unsigned char matters: std::tolower isn't defined for negative values, which bytes
  // of UTF-8 names can be where char is signed.
  for (char& c : tail)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".iso";
}

// The pictures the chooser lists for a profile's photo.
bool IsPhotoName(const std::string& name) {
  // The part after the last dot counts, in any case: "me.old.PNG" is a picture, while a name
  // without a dot isn't.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"jpg", "jpeg", "png", "bmp", "gif", "webp", "heic"})
    if (extension == known) return true;
  return false;
}

}  // namespace

std::string ExtractionFailureText(const LauncherTexts& texts, const ExtractionProgress& progress) {
  // A space_needed above 0 marks a failure for lack of space and selects the text with both
  // amounts. Other failures name the file and carry the worker's message.
  if (progress.space_needed > 0) {
    // The first character of text 291 is the language's decimal separator; an empty text falls
    // back to a point.
    const char decimal = texts[291][0] != '\0' ? texts[291][0] : '.';
    return FormatText(texts[274], FormatGb(progress.space_needed, decimal).c_str(),
                      FormatGb(progress.space_free, decimal).c_str());
  }
  return FormatText(texts[285], progress.failed_path.c_str(), progress.message.c_str());
}

std::string FormatGb(uint64_t bytes, char decimal_separator) {
  char text[64];
  // Divides by 2^30 and keeps one decimal: 6385225225 bytes give 5.946..., shown as "5.9", or
  // "5,9" with a comma as separator.
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / 1073741824.0);
  std::string result(text);
  std::replace(result.begin(), result.end(), '.', decimal_separator);
  return result;
}

std::string TimeLeftText(uint64_t bytes_done, uint64_t bytes_total, double bytes_per_second) {
  // Written as a negated comparison so that a NaN rate ends here too. The second test keeps the
  // unsigned subtraction below from wrapping around. The result is then a dash instead of a time.
  if (!(bytes_per_second > 1.0) || bytes_done >= bytes_total) return "\xe2\x80\x94";
  // Rounded to the nearest second: 150 MB left at 2 MB/s are 75 seconds, "01:15". Hours aren't
  // split off, so 7200 seconds read "120:00".
  const int64_t seconds =
      static_cast<int64_t>(static_cast<double>(bytes_total - bytes_done) / bytes_per_second + 0.5);
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

int ExtractionPercent(int32_t state, uint64_t bytes_done, uint64_t bytes_total) {
  // 100 depends on the state and not on the bytes, so the display can't claim to be finished while
  // the worker is still busy.
  if (state == kExtractionDone) return 100;
  if (bytes_total == 0) return 0;
  // Rounded down and held at 99: 599 of 1000 bytes are 59 %, and 1000 of 1000 stay at 99 until the
  // state changes. The zero total was handled above, so the division is defined.
  return static_cast<int>(std::min<uint64_t>(bytes_done * 100 / bytes_total, 99));
}

// [SECTION] Check and dialog

void App::StartIsoCheck(const std::string& path_utf8) {
  // The future stays valid from the launch until PollIsoCheck takes the result, so one check runs
  // at a time and a second request is dropped. Assigning over a running std::async future would
  // block the frame until that task ended.
  if (iso_check_task_.valid()) return;
  setup_error_.clear();
  // The old result goes before the new check starts, so SetupPage can't offer extraction for the
  // image chosen before.
  iso_check_.reset();
  // Built from char8_t so that the bytes are read as UTF-8 on every platform; a plain char string
  // would be taken in the native encoding.
  const std::filesystem::path path(
      std::u8string(reinterpret_cast<const char8_t*>(path_utf8.data()), path_utf8.size()));
  chosen_image_ = PathToUtf8(path);
  LogLine("setup: checking %s", chosen_image_.c_str());
  // The task gets its own copy of the path and touches no member of App. Its result comes back
  // through the future alone.
  iso_check_task_ = std::async(std::launch::async, [path] { return CheckIso(path); });
  RequestRedraw();
}

// Collects, without waiting, what happened since the last frame: a path from a chooser, the answer
// of the desktop's chooser, a finished check and the extraction's progress. SetupPage calls it
// first, so the whole frame is drawn from the new state.
void App::PollIsoCheck() {
  std::optional<std::string> chosen;
  {
    // The braces limit the lock to taking the path, so it is released before StartIsoCheck.
    std::lock_guard<std::mutex> hold(iso_dialog_->lock);
    chosen = std::move(iso_dialog_->path);
    // Needed after the move: a moved-from optional still counts as holding a value, and the next
    // frame would take an emptied path as a new choice.
    iso_dialog_->path.reset();
  }
  // A path that arrives after the player left step 1 is taken and dropped, so it can't start a
  // check behind another step.
  if (chosen && setup_step_ == 1) StartIsoCheck(*chosen);
  if (iso_desktop_chooser_.valid()) {
    RequestRedraw();  // frames go on until the answer is taken
    // A wait of zero seconds just asks for the state. get() below then makes the future invalid,
    // which lets ChooseDiscImage open a chooser again.
    if (iso_desktop_chooser_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      const platform::ChooserAnswer answer = iso_desktop_chooser_.get();
      if (answer.outcome == platform::ChooserOutcome::kChosen) {
        LogLine("setup: the desktop's chooser chose %s", PathToUtf8(answer.path).c_str());
        if (setup_step_ == 1) StartIsoCheck(PathToUtf8(answer.path));
      } else if (answer.outcome == platform::ChooserOutcome::kCancelled) {
        LogLine("setup: the desktop's chooser was cancelled");
        // Nothing was chosen, so the focus goes back to the step's main button.
        setup_focus_pending_ = true;
      } else {
        LogLine("setup: no desktop chooser (%s); the launcher's own", answer.problem.c_str());
        // Remembered, so that later requests go straight to the launcher's own chooser instead of
        // failing at the desktop's again.
        desktop_chooser_missing_ = true;
        if (setup_step_ == 1) OpenOwnImageChooser();
      }
    }
  }
  // valid() has to be tested first, because wait_for on a future without a task isn't defined.
  if (iso_check_task_.valid() &&
      iso_check_task_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    iso_check_ = iso_check_task_.get();
    LogLine("setup: check of %s: status %d", PathToUtf8(iso_check_->image_path).c_str(),
            iso_check_->status);
    // A new result may be logged as refused once more; the flag keeps the drawing code from
    // repeating the line in every frame.
    refusal_logged_ = false;
    // The main button differs by result: "##extract" for a usable image, "##other" for a refused
    // one.
    setup_focus_pending_ = true;
    RequestRedraw();
  }
  const ExtractionProgress progress = extraction_.Snapshot();
  // Condenses the worker's state to 1 for running and 2 for done; a failed or idle extraction both
  // give 0.
  extraction_state_ = progress.state == kExtractionRunning ? 1
                      : progress.state == kExtractionDone  ? 2
                                                           : 0;
  if (progress.state == kExtractionRunning) {
    const int64_t now = SteadyNs();
    // 0 means that no sample exists yet; step 1 sets it before each start. The first frame just
    // notes the time and bytes, since a rate needs two samples.
    if (rate_sample_time_ == 0) {
      rate_sample_time_ = now;
      rate_sample_bytes_ = progress.bytes_done;
    } else if (now - rate_sample_time_ >= 500000000) {
      // A window of at least half a second, in nanoseconds. Measuring from frame to frame would
      // give a jumpy rate and very small divisors.
      const double elapsed = static_cast<double>(now - rate_sample_time_) / 1e9;
      const double instant =
          static_cast<double>(progress.bytes_done - rate_sample_bytes_) / elapsed;
      // The rate is smoothed so that the time left doesn't jump: with 100 MB/s so far and 50 MB/s
      // in this window it becomes 0.7 * 100 + 0.3 * 50 = 85. The first measured rate is taken as
      // it is.
      bytes_per_second_ =
          bytes_per_second_ > 0.0 ? 0.7 * bytes_per_second_ + 0.3 * instant : instant;
      rate_sample_time_ = now;
      rate_sample_bytes_ = progress.bytes_done;
    }
  }
}

void App::ChooseDiscImage() {
  // One chooser at a time, the desktop's or the launcher's own; a repeated press of the button
  // does nothing while one is open.
  if (iso_desktop_chooser_.valid() || chooser_open_) return;
  if (!desktop_chooser_missing_) {
    // The desktop's chooser first; the answer is taken by the poll.
    platform::ChooserRequest request;
    request.title = texts_[254];
    request.filter_name = "ISO";
    request.filter_pattern = "*.iso";
    // A second choice starts in the folder of the image chosen last. Without one, start_in keeps
    // its default.
    if (!chosen_image_.empty())
      request.start_in = std::filesystem::path(chosen_image_).parent_path();
    // The shared pointer is copied into the task, so the flag lives as long as the thread may look
    // at it, whatever happens to the App. The request is captured by value for the same reason.
    std::shared_ptr<std::atomic<bool>> stop = dlc_desktop_chooser_stop_.flag;
    iso_desktop_chooser_ = std::async(std::launch::async, [request, stop] {
      return platform::ChooseWithDesktop(request, stop.get());
    });
    LogLine("setup: asking the desktop's chooser for a disc image");
    return;
  }
  OpenOwnImageChooser();
}

// Its answer takes the same road as others: FileChooser writes it into iso_dialog_, and
// PollIsoCheck picks it up in a later frame.
void App::OpenOwnImageChooser() {
  // Desktops without a chooser of their own get the launcher's: it starts in
  // the player's home folder, or beside the last image chosen.
  chooser_target_ = iso_dialog_;
  chooser_for_photo_ = false;
  chooser_folders_only_ = false;
  std::filesystem::path start;
  if (!chosen_image_.empty()) start = std::filesystem::path(chosen_image_).parent_path();
  std::error_code error;
  // Covers both no earlier image and a folder that is gone, such as on a drive since removed. HOME
  // comes next and the program's folder last. The error_code overload reports a failure without
  // throwing.
  if (start.empty() || !std::filesystem::is_directory(start, error)) {
    const char* home = std::getenv("HOME");
    start = home != nullptr ? std::filesystem::path(home) : program_folder_;
  }
  chooser_folder_ = start;
  // An empty list is the signal for FileChooser to read chooser_folder_; changing the folder
  // without clearing it would leave the old names on screen.
  chooser_rows_.clear();
  chooser_scroll_ = 0;
  chooser_row_logged_.clear();
  chooser_open_ = true;
  // Makes FileChooser choose its starting row once the new list has been read.
  chooser_focus_pending_ = true;
  LogLine("setup: choosing a disc image in %s", PathToUtf8(chooser_folder_).c_str());
  RequestRedraw();
}

// The general entrance to the same chooser. The caller keeps a share in `target`, and the answer
// is written there under its lock; the kind is stored as two flags that are never both set here.
void App::OpenFileChooser(ChooserKind kind, const std::filesystem::path& start,
                          std::shared_ptr<ChosenPath> target) {
  chooser_target_ = std::move(target);
  chooser_folders_only_ = kind == ChooserKind::kFolder;
  chooser_for_photo_ = kind == ChooserKind::kPhoto;
  chooser_folder_ = start;
  chooser_rows_.clear();
  chooser_scroll_ = 0;
  chooser_row_logged_.clear();
  chooser_open_ = true;
  chooser_focus_pending_ = true;
}

ChooserKind App::file_chooser_kind() const {
  // Turns the two flags back into the kind OpenFileChooser was given. Neither set means a disc
  // image, which is also what OpenOwnImageChooser leaves behind.
  return chooser_folders_only_ ? ChooserKind::kFolder
         : chooser_for_photo_  ? ChooserKind::kPhoto
                               : ChooserKind::kDiscImage;
}

void App::FileChooser(const ImRect& card) {
  // The folder is read once and not in every frame. "../" goes in first, so even an empty or
  // unreadable folder leaves one row; the code below relies on count being at least 1.
  if (chooser_rows_.empty()) {
    chooser_rows_.push_back("../");
    std::vector<std::string> folders, files;
    std::error_code error;
    // Constructor and increment both report through error_code. A folder that can't be read ends
    // the loop without an exception, and the entries found so far stay listed.
    for (std::filesystem::directory_iterator it(chooser_folder_, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code kind_error;
      const std::string name = PathToUtf8(it->path().filename());
      // Names that begin with a dot are left out, as is usual for hidden files on Unix.
      if (name.empty() || name[0] == '.') continue;
      // Has an error of its own, so one entry that can't be examined doesn't end the listing. It
      // then counts as no folder and has to pass the name filter.
      if (it->is_directory(kind_error)) {
        // The slash at the end is what marks a row as a folder from here on: the starting
        // selection, the icon and the opening all test the last character.
        folders.push_back(name + "/");
      } else if (chooser_folders_only_) {
        // Choosing a folder: only folders are listed.
      } else if (chooser_for_photo_ ? IsPhotoName(name) : EndsWithIso(name)) {
        files.push_back(name);
      }
    }
    // Sorted by bytes, so capital letters come before small ones. Folders and files are sorted
    // apart and joined with the folders first.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    chooser_rows_.insert(chooser_rows_.end(), folders.begin(), folders.end());
    chooser_rows_.insert(chooser_rows_.end(), files.begin(), files.end());
  }
  const float x = card.Min.x + Scaled(36);
  const float width = card.GetWidth() - Scaled(72);
  float y = card.Min.y + Scaled(32);
  const TextStyle title_style{kOswaldBold, 32.0f, 0.0f};
  // Fixed boxes for the title and the folder line: the list's place does not
  // depend on the fonts.
  DrawText(title_style, ImVec2(x, y), kText,
           ToUpper(texts_[chooser_for_photo_      ? 320
                          : chooser_folders_only_ ? 308
                                                  : 290]),
           Scaled(40));
  y += Scaled(40 + 6);
  const TextStyle path_style{kSourceSansRegular, 14.0f, 0.0f};
  DrawText(path_style, ImVec2(x, y), kMuted,
           Ellipsize(path_style, PathToUtf8(chooser_folder_), width), Scaled(22));
  y += Scaled(22 + 12);

  // Placed from the card's bottom edge, 32 points of margin and 60 for the buttons, the same line
  // SetupPage uses, so the buttons don't shift when the chooser opens. The list gets the height in
  // between.
  const float buttons_y = card.Max.y - Scaled(32) - Scaled(60);
  const ImRect list(x, y, x + width, buttons_y - Scaled(16));
  FillRect(list, 0x08ffffff, 10);
  const TextStyle row_style{kSourceSansMedium, 15.0f, 0.0f};
  const float row_height = Scaled(40);
  std::optional<std::string> picked;
  if (chooser_focus_pending_) {
    // The selection starts on the file chosen last, else on the first image
    // (the first folder when choosing a folder).
    const std::string last_name = chosen_image_.empty() || chooser_for_photo_
                                      ? std::string()
                                      : PathToUtf8(std::filesystem::path(chosen_image_).filename());
    // Row 0 is "../" and doubles as the mark for "no image found yet" in the loop below.
    chooser_selected_ = 0;
    if (chooser_folders_only_ && chooser_rows_.size() > 1) chooser_selected_ = 1;
    // Starts after "../". The first file becomes the provisional choice, and the name chosen last
    // replaces it if it turns up further down; when a folder is wanted the loop doesn't run.
    for (size_t i = 1; i < chooser_rows_.size() && !chooser_folders_only_; ++i) {
      if (chooser_rows_[i].back() == '/') continue;
      if (chooser_selected_ == 0) chooser_selected_ = i;
      if (chooser_rows_[i] == last_name) {
        chooser_selected_ = i;
        break;
      }
    }
    chooser_focus_pending_ = false;
  }
  // The keyboard and the pad move the selection; the rows are no focus items
  // of their own, so that Enter and A always take the selected one.
  const size_t count = chooser_rows_.size();
  // At least 1, so Page Up and Page Down still move in a list lower than a single row.
  const size_t page_rows = std::max<size_t>(1, static_cast<size_t>(list.GetHeight() / row_height));
  // The photo's chooser is drawn inside the profiles overlay's popup.
  const bool popup_open = !chooser_for_photo_ && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const char* log_part = chooser_for_photo_      ? "profiles"
                         : chooser_folders_only_ ? "DLC page"
                                                 : "setup";
  if (!popup_open) {
    // The selection stops at the last row and doesn't wrap. count - 1 can't underflow, as "../" is
    // in the list.
    if (ImGui::IsKeyPressed(SDL_SCANCODE_DOWN) || PadButtonPressed(PadButton::kDpadDown))
      chooser_selected_ = std::min(chooser_selected_ + 1, count - 1);
    if (ImGui::IsKeyPressed(SDL_SCANCODE_UP) || PadButtonPressed(PadButton::kDpadUp))
      chooser_selected_ = chooser_selected_ > 0 ? chooser_selected_ - 1 : 0;
    if (ImGui::IsKeyPressed(SDL_SCANCODE_PAGEDOWN))
      chooser_selected_ = std::min(chooser_selected_ + page_rows, count - 1);
    // Compared before subtracting, because the index is unsigned: from row 5 with a page of 8 the
    // result is 0 and not a huge number.
    if (ImGui::IsKeyPressed(SDL_SCANCODE_PAGEUP))
      chooser_selected_ = chooser_selected_ > page_rows ? chooser_selected_ - page_rows : 0;
    // `false` switches off key repeat here and for Enter and Backspace below, so a key held down
    // doesn't run through several folders.
    if (ImGui::IsKeyPressed(SDL_SCANCODE_HOME, false)) chooser_selected_ = 0;
    if (ImGui::IsKeyPressed(SDL_SCANCODE_END, false)) chooser_selected_ = count - 1;
    if (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
        ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false) ||
        PadButtonPressed(PadButton::kFaceDown)) {
      // Just noted here and carried out after the drawing, since opening a folder clears the very
      // rows the loop below walks through.
      picked = chooser_rows_[chooser_selected_];
    }
    if (ImGui::IsKeyPressed(SDL_SCANCODE_BACKSPACE, false)) picked = chooser_rows_[0];
  }
  // Logged on a change of row, not in every frame.
  if (chooser_rows_[chooser_selected_] != chooser_row_logged_) {
    LogLine("%s: chooser on %s", log_part, chooser_rows_[chooser_selected_].c_str());
    chooser_row_logged_ = chooser_rows_[chooser_selected_];
  }
  // The selected row stays in view.
  const float selected_top = static_cast<float>(chooser_selected_) * row_height;
  if (selected_top < chooser_scroll_) chooser_scroll_ = selected_top;
  // The 12 points are the inset of 6 above and below the rows. With rows of 40, a list of 300 and
  // row 8 selected, the row ends at 360 and the scroll becomes 360 - 300 + 12 = 72, which leaves 6
  // points beneath it.
  if (selected_top + row_height > chooser_scroll_ + list.GetHeight() - Scaled(12))
    chooser_scroll_ = selected_top + row_height - list.GetHeight() + Scaled(12);
  if (ImGui::IsMouseHoveringRect(list.Min, list.Max) && ImGui::GetIO().MouseWheel != 0.0f) {
    // The furthest scroll shows the last row with its inset. The max keeps it at 0 when all rows
    // fit, so a short list doesn't move.
    const float most =
        std::max(0.0f, static_cast<float>(count) * row_height - list.GetHeight() + Scaled(12));
    chooser_scroll_ =
        std::clamp(chooser_scroll_ - ImGui::GetIO().MouseWheel * row_height * 3, 0.0f, most);
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Rows at the edges are often half visible; the clip rectangle keeps them from painting over the
  // folder line and the buttons. It has to be popped after the loop.
  draw->PushClipRect(list.Min, list.Max, true);
  for (size_t i = 0; i < count; ++i) {
    const std::string& row = chooser_rows_[i];
    const float top = list.Min.y + Scaled(6) + static_cast<float>(i) * row_height - chooser_scroll_;
    const ImRect rect(list.Min.x + Scaled(6), top, list.Max.x - Scaled(6),
                      top + row_height - Scaled(2));
    // Rows wholly outside the list are skipped, which keeps a folder with thousands of images
    // cheap to draw.
    if (rect.Max.y < list.Min.y || rect.Min.y > list.Max.y) continue;
    // The mouse must be inside the list as well as the row, because the hidden part of a
    // half-visible row reaches beyond the list.
    const bool hovered = !popup_open && ImGui::IsMouseHoveringRect(list.Min, list.Max) &&
                         ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      // A click selects a row; a click on the selected row opens it.
      if (chooser_selected_ == i || ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        picked = row;
      }
      // Assigned after the test above; the other way round, a first click would find its row
      // already selected and open it at once.
      chooser_selected_ = i;
      RequestRedraw();
    }
    if (i == chooser_selected_) {
      FillRect(rect, WithAlpha(colour::kAccent, 0.22f), 8);
      StrokeRect(rect, colour::kAccent, 8, 1);
    } else if (hovered) {
      FillRect(rect, 0x14ffffff, 8);
    }
    const bool folder = row.back() == '/';
    DrawIcon(folder               ? Icon::kFolder
             : chooser_for_photo_ ? Icon::kCamera
                                  : Icon::kDisc,
             ImVec2(rect.Min.x + Scaled(10), rect.GetCenter().y - Scaled(10)), 20,
             folder ? colour::kAccent : kBody, 1.8f, false);
    DrawText(row_style, ImVec2(rect.Min.x + Scaled(42), rect.Min.y), kText,
             Ellipsize(row_style, i == 0 ? std::string("..") : row, rect.GetWidth() - Scaled(52)),
             rect.GetHeight());
  }
  draw->PopClipRect();

  // The buttons are no focus items either, so the arrow keys can't move a focus onto them while
  // they also move the selection.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  bool cancel =
      PromptButton("##chooser_cancel", ImVec2(x, buttons_y), kDanger, texts_[260]).pressed;
  // Choosing a folder: the one shown, by its button or X (F on the keyboard).
  bool take_folder = false;
  if (chooser_folders_only_) {
    const PromptButtonStyle take_style{
        kPromptButtonAccent, 'X', {kSourceSansSemiBold, 16.0f, 0.0f}, 60, 24, 10, 24, 10};
    // Aligned to the right edge by measuring the button first, away from the cancel button at the
    // left.
    const float take_x = x + width - PromptButtonWidth(take_style, texts_[418]);
    take_folder =
        PromptButton("##chooser_take", ImVec2(take_x, buttons_y), take_style, texts_[418]).pressed;
    if (!popup_open && PromptPressed(kPromptActionX)) take_folder = true;
  }
  ImGui::PopItemFlag();
  if (!popup_open && PromptPressed(kPromptBack)) cancel = true;
  // A row opened in the same frame goes first, so Enter on a folder opens it even if X was pressed
  // too.
  if (take_folder && !picked) {
    {
      // The lock is held for the assignment alone; the reader on the other side, such as
      // PollIsoCheck, takes the path under the same lock.
      std::lock_guard<std::mutex> hold(chooser_target_->lock);
      chooser_target_->path = PathToUtf8(chooser_folder_);
    }
    LogLine("%s: chose %s", log_part, PathToUtf8(chooser_folder_).c_str());
    chooser_open_ = false;
    chooser_folders_only_ = false;
    RequestRedraw();
    return;
  }
  if (picked) {
    std::error_code error;
    if (*picked == "../") {
      // At the root, parent_path returns the root again, so "../" there just reads the same folder
      // once more.
      chooser_folder_ = chooser_folder_.parent_path();
      chooser_rows_.clear();
      chooser_scroll_ = 0;
      chooser_focus_pending_ = true;
    } else if (picked->back() == '/') {
      // Drops the slash that marks a folder: "Games/" is appended as "Games". A trailing slash
      // kept in the path would make the next parent_path remove just the slash and stay in the
      // same folder.
      chooser_folder_ /= std::filesystem::path(
          std::u8string(reinterpret_cast<const char8_t*>(picked->data()), picked->size() - 1));
      chooser_rows_.clear();
      chooser_scroll_ = 0;
      chooser_focus_pending_ = true;
    } else {
      const std::filesystem::path file =
          chooser_folder_ / std::filesystem::path(std::u8string(
                                reinterpret_cast<const char8_t*>(picked->data()), picked->size()));
      {
        // For a disc image the check isn't started here; PollIsoCheck finds the path at the
        // beginning of the next frame and starts it.
        std::lock_guard<std::mutex> hold(chooser_target_->lock);
        chooser_target_->path = PathToUtf8(file);
      }
      LogLine("%s: chose %s", log_part, PathToUtf8(file).c_str());
      chooser_open_ = false;
      setup_focus_pending_ = true;
    }
    RequestRedraw();
  } else if (cancel) {
    // The target isn't written, so whoever waits for it sees no new path, and an image chosen
    // earlier stays as it was.
    LogLine("%s: the choice was cancelled", log_part);
    chooser_open_ = false;
    chooser_folders_only_ = false;
    setup_focus_pending_ = true;
    RequestRedraw();
  }
}

// [SECTION] Page

void App::SetupPage(ImVec2 size) {
  // Comes before anything reads the step's state, so a check that has just finished is shown in
  // this frame.
  PollIsoCheck();
  if (setup_step_ != setup_step_logged_) {
    LogLine("setup: step %d", setup_step_);
    setup_step_logged_ = setup_step_;
  }
  DrawBackground(size, setup_step_ == 3 ? 0.0f : 0.55f);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float wx = viewport->Pos.x;
  const float wy = viewport->Pos.y;
  const float x0 = wx + Scaled(56);
  const float y0 = wy + std::round(Scaled(72)) + Scaled(32);
  // The card is at most 600 points wide and keeps 56 free on both sides in a small window. At a
  // scale of 1, a window of 1280 gives 600 and one of 600 gives 488.
  const float x1 = x0 + std::min(size.x - Scaled(112), Scaled(600));
  const float y1 = wy + size.y - std::round(Scaled(52)) - Scaled(32);
  const ImRect card(x0, y0, x1, y1);
  FillRect(card, 0xed151212, 16);
  StrokeRect(card, 0x1affffff, 16, 1);
  Cursor cursor{x0 + Scaled(36), y0 + Scaled(32), (x1 - x0) - Scaled(72)};
  // All steps put their buttons on this line, measured from the card's bottom, so they stay in
  // place while the content above changes its height.
  const float buttons_y = y1 - Scaled(32) - Scaled(60);
  const char decimal = texts_[291][0] != '\0' ? texts_[291][0] : '.';
  // MoreTexts can have no entry for a language, which shows as a null pointer; the text of the
  // main table is then used.
  const auto more = [this](size_t entry, size_t fallback) -> std::string {
    const char* text = MoreTexts(language_)[entry];
    return text != nullptr ? text : texts_[fallback];
  };
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Paired with EndFocusFrame. The early return for the chooser has to close it too, as it does
  // below.
  BeginFocusFrame();

  if (chooser_open_) {
    FileChooser(card);
    EndFocusFrame();
    HeaderAndFooter(size);
    return;
  }

  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  // The prompts are read once for all steps and are off while a popup is open, so a B that closes
  // the popup doesn't also leave the step behind it.
  const bool back_prompt = !popup_open && PromptPressed(kPromptBack);
  const bool x_prompt = !popup_open && PromptPressed(kPromptActionX);
  if (!popup_open && PromptPressed(kPromptActionY)) OpenDonatePage();

  // The step's main button takes the focus once after each change.
  const auto main_button = [this](const char* label) {
    // Applies to the item submitted last, so main_button has to be called right after the button
    // it is meant for.
    ImGui::SetItemDefaultFocus();
    if (setup_focus_pending_) {
      // Works out the same id as the button did, which needs the same label and the same ID scope.
      // The flag is cleared so that the player can move the focus away afterwards.
      RequestFocus(ImGui::GetID(label), true);
      setup_focus_pending_ = false;
    }
  };
  // The change takes effect in the next frame: the current one finishes in the branch it entered,
  // since the steps form one if-else chain.
  const auto go_to = [this](int step) {
    setup_step_ = step;
    setup_focus_pending_ = true;
    RequestRedraw();
  };

  if (setup_step_ == 0) {
    DrawStepHeader(cursor, texts_[496], more(0, 244), more(1, 245), 52, kText, 16);
    const uint64_t free = FreeDiskSpace(program_folder_);
    const std::string rows[3][2] = {
        {texts_[246], FormatText(texts_[247], kGameTitle)},
        {texts_[248], FormatText(texts_[249], kGameProgramShown)},
        {texts_[250], FormatText(texts_[251], FormatGb(kWelcomeNeededBytes, decimal).c_str(),
                                 FormatGb(free, decimal).c_str())},
    };
    const Icon icons[3] = {Icon::kDisc, Icon::kFolder, Icon::kDrive};
    const TextStyle row_title{kSourceSansBold, 15.0f, 0.0f};
    const TextStyle row_text{kSourceSansRegular, 14.0f, 0.0f};
    const TextStyle note_style{kSourceSansRegular, 13.0f, 0.0f};
    // A row is as high as its two lines of text, but at least the 40 points of its icon tile.
    const float inner =
        std::max(LineHeight(row_title) + Scaled(2) + LineHeight(row_text), Scaled(40));
    const float note_height =
        DrawWrappedText(note_style, ImVec2(), cursor.width, 1.4f, kDimLabel, texts_[252], false);
    // Two sets of distances. With rows of 40 points the roomy one needs 24 + 3 * 64 + 20 + 6 = 242
    // plus the note, the tight one 16 + 3 * 52 + 12 + 6 = 190. The tight one is used when the
    // first would reach into the buttons.
    float above = 24, padding = 12, between = 10;
    if (cursor.y + Scaled(above) + 3 * (inner + 2 * Scaled(padding)) + 2 * Scaled(between) +
            Scaled(6) + note_height >
        buttons_y) {
      above = 16;
      padding = 6;
      between = 6;
    }
    float y = cursor.y + Scaled(above);
    for (int i = 0; i < 3; ++i) {
      const ImRect row(cursor.x, y, cursor.x + cursor.width, y + inner + 2 * Scaled(padding));
      FillRect(row, 0x0dffffff, 10);
      const ImRect tile(row.Min.x + Scaled(14), row.GetCenter().y - Scaled(20),
                        row.Min.x + Scaled(54), row.GetCenter().y + Scaled(20));
      FillRect(tile, 0xff111b30, 8);
      DrawIcon(icons[i], ImVec2(tile.Min.x + Scaled(9), tile.Min.y + Scaled(9)), 22,
               colour::kAccent, 1.8f, false);
      const float text_x = tile.Max.x + Scaled(14);
      const float text_width = row.Max.x - text_x - Scaled(14);
      const float lines = LineHeight(row_title) + Scaled(2) + LineHeight(row_text);
      const float top = row.GetCenter().y - lines / 2;
      DrawText(row_title, ImVec2(text_x, top), kText, Ellipsize(row_title, rows[i][0], text_width));
      // A hint for the eye: the start button works with too little space as well. The test that
      // stops an extraction is in step 1, with the size of the actual image.
      const uint32_t text_colour = (i == 2 && free < kWelcomeNeededBytes) ? kErrorRed : kMuted;
      DrawText(row_text, ImVec2(text_x, top + LineHeight(row_title) + Scaled(2)), text_colour,
               Ellipsize(row_text, rows[i][1], text_width));
      y = row.Max.y + Scaled(between);
    }
    // Takes back the gap that the last row added and uses a smaller one of 6 points.
    DrawWrappedText(note_style, ImVec2(cursor.x, y - Scaled(between) + Scaled(6)), cursor.width,
                    1.4f, kDimLabel, texts_[252]);
    const std::string start = ToUpper(texts_[253]);
    const bool started =
        PromptButton("##start", ImVec2(cursor.x, buttons_y), kPrimary, start).pressed;
    main_button("##start");
    const float quit_x = cursor.x + PromptButtonWidth(kPrimary, start) + Scaled(14);
    const bool quit =
        PromptButton("##quit", ImVec2(quit_x, buttons_y), kSecondary, texts_[17]).pressed;
    if (started) {
      go_to(1);
    } else if (quit || back_prompt) {
      request_ = kRequestClose;
    }
  } else if (setup_step_ == 1) {
    // At most one of the three is true. None is before the first choice, and then the empty zone
    // with its browse button is shown.
    const bool checking = iso_check_task_.valid();
    const bool usable = !checking && iso_check_ && iso_check_->status == kIsoUsable;
    const bool refused = !checking && iso_check_ && iso_check_->status != kIsoUsable;
    DrawStepHeader(cursor, FormatText(texts_[497], 2, 4), texts_[254],
                   FormatText(texts_[255], kGameTitle), 52, kText, 14);
    float y = cursor.y + Scaled(22);
    // Collects every way to ask for another image, X or one of the buttons, and is acted on after
    // the drawing.
    bool choose = x_prompt;
    if (refused) {
      std::string title, body, detected;
      // The first three kinds share a title and a body and differ in the line of what was found: a
      // fixed text, or the title id the check read. Another version shows its CRC instead.
      switch (iso_check_->status) {
        case kIsoNotXbox360:
        case kIsoNoDefaultXex:
        case kIsoOtherGame:
          title = texts_[262];
          body = FormatText(texts_[263], kGameTitle);
          detected = iso_check_->status == kIsoNotXbox360 ? std::string(texts_[270])
                     : iso_check_->status == kIsoNoDefaultXex
                         ? std::string(texts_[271])
                         : FormatText("Title ID %08X", iso_check_->title_id);
          break;
        case kIsoOtherVersion:
          title = texts_[264];
          body = FormatText(texts_[265], kGameTitle, kRegion);
          detected = FormatText("%s (CRC %s)", kGameTitle,
                                FormatText("%08X", iso_check_->default_xex_crc).c_str());
          break;
        // A status without a case of its own still gets a full message, so the panel isn't empty
        // when a new one is added.
        default:
          title = texts_[266];
          body = texts_[267];
          detected = texts_[270];
          break;
      }
      if (!refusal_logged_) {
        LogLine("setup: refused: %s | %s | %s", title.c_str(), body.c_str(), detected.c_str());
        refusal_logged_ = true;
      }
      const TextStyle title_style{kOswaldBold, 22.0f, 0.0f};
      const TextStyle body_style{kSourceSansRegular, 15.0f, 0.0f};
      const TextStyle label_style{kSourceSansRegular, 14.0f, 0.0f};
      const TextStyle value_style{kSourceSansBold, 14.0f, 0.0f};
      const float text_x = cursor.x + Scaled(20) + Scaled(40) + Scaled(14);
      const float text_width = cursor.x + cursor.width - Scaled(20) - text_x;
      // Title and body are measured before they are drawn, because the panel has to be painted
      // first, beneath them, and needs their height.
      const float title_h =
          DrawWrappedText(title_style, ImVec2(), text_width, 1.2f, kText, ToUpper(title), false);
      const float body_h =
          DrawWrappedText(body_style, ImVec2(), text_width, 1.45f, 0xffc4c9e3, body, false);
      // The larger of the 40-point icon and the text: title, 4, body, 14, then two lines of label
      // and value with 6 between them.
      const float content = std::max(Scaled(40), title_h + Scaled(4) + body_h + Scaled(14) +
                                                     2 * LineHeight(label_style) + Scaled(6));
      const ImRect panel(cursor.x, y, cursor.x + cursor.width, y + content + 2 * Scaled(18));
      FillRect(panel, WithAlpha(0xff2b33b8, 0.16f), 12);
      StrokeRect(panel, WithAlpha(0xff6b7bf0, 0.55f), 12, 1);
      const ImVec2 centre(panel.Min.x + Scaled(20) + Scaled(20), panel.Min.y + Scaled(18 + 20));
      draw->AddCircleFilled(centre, Scaled(20), 0xff2b33b8, 32);
      DrawIcon(Icon::kClose, ImVec2(centre.x - Scaled(10), centre.y - Scaled(10)), 20, 0xffffffff,
               2.6f, false);
      float ty = panel.Min.y + Scaled(18);
      ty +=
          DrawWrappedText(title_style, ImVec2(text_x, ty), text_width, 1.2f, kText, ToUpper(title));
      ty += Scaled(4);
      ty += DrawWrappedText(body_style, ImVec2(text_x, ty), text_width, 1.45f, 0xffc4c9e3, body);
      ty += Scaled(14);
      const float value_x = text_x + Scaled(130 + 12);
      const float value_width = panel.Max.x - Scaled(20) - value_x;
      DrawText(label_style, ImVec2(text_x, ty), kMuted, texts_[268]);
      DrawText(value_style, ImVec2(value_x, ty), kText,
               Ellipsize(value_style, PathToUtf8(iso_check_->image_path), value_width));
      ty += LineHeight(label_style) + Scaled(6);
      DrawText(label_style, ImVec2(text_x, ty), kMuted, texts_[269]);
      DrawText(value_style, ImVec2(value_x, ty), kText,
               Ellipsize(value_style, detected, value_width));
      y = panel.Max.y + Scaled(14);
      // A copy of the small style made larger, so that it can be the main button of a refused
      // image.
      PromptButtonStyle other = kSmall;
      other.text = {kSourceSansBold, 15.0f, 0.0f};
      other.height = 44;
      other.padding = 18;
      if (PromptButton("##other", ImVec2(cursor.x, y), other, texts_[272]).pressed) choose = true;
      main_button("##other");
      const TextStyle hint{kSourceSansRegular, 14.0f, 0.0f};
      DrawText(hint, ImVec2(cursor.x + PromptButtonWidth(other, texts_[272]) + Scaled(12), y),
               kMuted, texts_[273], Scaled(44));
    } else {
      const ImRect zone(cursor.x, y, cursor.x + cursor.width, y + Scaled(150));
      FillRect(zone, 0x08ffffff, 12);
      DashedRoundRect(zone, 0x33ffffff, 12, 6, 4);
      const TextStyle drop_style{kSourceSansMedium, 15.0f, 0.0f};
      const float browse_w = PromptButtonWidth(kSmall, texts_[499]);
      // The icon, the text and the 40-point button with their gaps of 10, added up to centre the
      // group in the 150-point zone.
      const float stack = Scaled(30 + 10) + LineHeight(drop_style) + Scaled(10) + Scaled(40);
      float sy = zone.GetCenter().y - stack / 2;
      DrawIcon(Icon::kUpload, ImVec2(zone.GetCenter().x - Scaled(15), sy), 30, kMuted, 1.6f, false);
      sy += Scaled(30 + 10);
      const ImVec2 drop_size = MeasureText(drop_style, texts_[256]);
      DrawText(drop_style, ImVec2(zone.GetCenter().x - drop_size.x / 2, sy), kText, texts_[256]);
      sy += LineHeight(drop_style) + Scaled(10);
      if (PromptButton("##browse", ImVec2(zone.GetCenter().x - browse_w / 2, sy), kSmall,
                       texts_[499])
              .pressed) {
        choose = true;
      }
      // While a check runs, no button in this step claims the focus, so a pending request waits
      // and goes to the one that fits the result.
      if (!usable && !checking) main_button("##browse");
      y = zone.Max.y;
      if (checking || usable) {
        y += Scaled(12);
        const TextStyle name_style{kSourceSansMedium, 15.0f, 0.0f};
        const TextStyle info_style{kSourceSansRegular, 13.0f, 0.0f};
        const TextStyle status_style{kSourceSansBold, 14.0f, 0.0f};
        const float content =
            std::max(Scaled(40), LineHeight(name_style) + (usable ? LineHeight(info_style) : 0));
        const ImRect row(cursor.x, y, cursor.x + cursor.width, y + content + Scaled(24));
        FillRect(row, 0x0dffffff, 10);
        StrokeRect(row, usable ? WithAlpha(0xff89c45b, 0.45f) : 0x14ffffff, 10, 1);
        const ImRect tile(row.Min.x + Scaled(12), row.GetCenter().y - Scaled(20),
                          row.Min.x + Scaled(52), row.GetCenter().y + Scaled(20));
        FillRect(tile, 0x14ffffff, 8);
        DrawIcon(Icon::kDisc, ImVec2(tile.Min.x + Scaled(9), tile.Min.y + Scaled(9)), 22, kBody,
                 1.8f, false);
        const std::string status = usable ? texts_[258] : texts_[257];
        const float status_w =
            MeasureText(status_style, status).x + (usable ? Scaled(16 + 6) : 0.0f);
        const float name_x = tile.Max.x + Scaled(14);
        const float name_w = row.Max.x - Scaled(14) - status_w - Scaled(12) - name_x;
        // During the check there is no result yet, so the name comes from chosen_image_;
        // afterwards it comes from the image that was checked.
        const std::string name = usable ? PathToUtf8(iso_check_->image_path) : chosen_image_;
        const float top = row.GetCenter().y -
                          (LineHeight(name_style) + (usable ? LineHeight(info_style) : 0)) / 2;
        DrawText(name_style, ImVec2(name_x, top), kText, Ellipsize(name_style, name, name_w));
        if (usable) {
          // A negative file size is shown as 0, since the cast to unsigned would otherwise turn it
          // into an enormous number.
          const std::string info =
              FormatText(texts_[259], kGameTitle, kRegion) + " \xc2\xb7 " +
              FormatGb(static_cast<uint64_t>(std::max<int64_t>(iso_check_->file_size, 0)),
                       decimal) +
              " GB";
          DrawText(info_style, ImVec2(name_x, top + LineHeight(name_style)), kMuted,
                   Ellipsize(info_style, info, name_w));
        }
        float sx = row.Max.x - Scaled(14) - status_w;
        const float sy2 = row.GetCenter().y - LineHeight(status_style) / 2;
        if (usable) {
          DrawIcon(Icon::kCheck, ImVec2(sx, row.GetCenter().y - Scaled(8)), 16, kGreen, 2.6f,
                   false);
          sx += Scaled(16 + 6);
        }
        DrawText(status_style, ImVec2(sx, sy2), usable ? kGreen : kCheckingBlue, status);
        y = row.Max.y;
      }
      if (!setup_error_.empty()) {
        DrawWrappedText({kSourceSansRegular, 14.0f, 0.0f}, ImVec2(cursor.x, y + Scaled(12)),
                        cursor.width, 1.4f, kErrorRed, setup_error_);
      }
    }
    const PromptButtonStyle extract_style = With(kPrimary, 30);
    const std::string extract_text = ToUpper(texts_[261]);
    // The button is drawn in every state, and `usable` tells it whether it can be pressed.
    const bool extract =
        PromptButton("##extract", ImVec2(cursor.x, buttons_y), extract_style, extract_text, usable)
            .pressed;
    if (usable) main_button("##extract");
    const bool back =
        PromptButton("##back",
                     ImVec2(cursor.x + PromptButtonWidth(extract_style, extract_text) + Scaled(14),
                            buttons_y),
                     kSecondary, texts_[260])
            .pressed;
    // Tests `usable` again because iso_check_ is dereferenced below and is empty until a check has
    // finished.
    if (extract && usable) {
      const uint64_t free = FreeDiskSpace(program_folder_);
      // The sum of the files listed in the image plus a reserve, not the fixed figure of the
      // welcome step.
      const uint64_t needed = iso_check_->listing.total_bytes + kExtractionSpareBytes;
      // A free space of 0 is taken as "not known" and doesn't block the start.
      if (free != 0 && free < needed) {
        setup_error_ = FormatText(texts_[274], FormatGb(needed, decimal).c_str(),
                                  FormatGb(free, decimal).c_str());
        LogLine("setup: %s", setup_error_.c_str());
        RequestRedraw();
      } else {
        setup_error_.clear();
        // Clears the measurements of an earlier attempt; otherwise its rate would be blended into
        // the new one, and the first sample would count bytes of the old run.
        bytes_per_second_ = 0;
        rate_sample_time_ = 0;
        progress_logged_.clear();
        if (const int pace = ExtractionPaceMs(arguments_); pace > 0) {
          // Sleeps in the observer the extraction calls for its chunks. The pace is captured by
          // value, because the lambda outlives this block.
          extraction_.SetChunkObserver([pace](uint64_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pace));
            return true;
          });
        }
        extraction_.Start(iso_check_->image_path, iso_check_->listing, program_folder_ / "assets");
        LogLine("setup: extracting %s into %s", PathToUtf8(iso_check_->image_path).c_str(),
                PathToUtf8(program_folder_ / "assets").c_str());
        go_to(2);
      }
    } else if (choose) {
      // Reached when no extraction was asked for in this frame; a choice in turn goes before Back.
      ChooseDiscImage();
    } else if (back || back_prompt) {
      go_to(0);
    }
  } else if (setup_step_ == 2) {
    // One snapshot for the whole step, so the percentage, the bar and the file name belong to the
    // same moment although the worker goes on.
    const ExtractionProgress progress = extraction_.Snapshot();
    const bool done = progress.state == kExtractionDone;
    const bool failed = progress.state == kExtractionFailed;
    std::string title = more(20, 275), body = more(21, 276);
    if (done) {
      title = texts_[277];
      body = texts_[278];
    } else if (failed) {
      title = texts_[284];
      body = ExtractionFailureText(texts_, progress);
    }
    DrawStepHeader(cursor, FormatText(texts_[497], 3, 4), title, body, 52,
                   failed ? kErrorRed : kText, 14);
    float y = cursor.y + Scaled(28);
    const int percent =
        ExtractionPercent(progress.state, progress.bytes_done, progress.bytes_total);
    const TextStyle percent_style{kOswaldBold, 88.0f, 0.0f};
    const std::string percent_text = FormatText("%d%%", percent);
    DrawText(percent_style, ImVec2(cursor.x, y), failed ? kErrorRed : colour::kAccent, percent_text,
             Scaled(88 * 0.9f));
    const TextStyle small{kSourceSansRegular, 14.0f, 0.0f};
    const std::string time_left =
        done ? std::string(texts_[500])
             : FormatText(texts_[279],
                          TimeLeftText(progress.bytes_done, progress.bytes_total, bytes_per_second_)
                              .c_str());
    DrawText(small, ImVec2(cursor.x + cursor.width - MeasureText(small, time_left).x, y), kMuted,
             time_left, Scaled(88 * 0.9f));
    const std::string shown = percent_text + " " + time_left;
    // Logged when the visible text changes, which is far less often than once per frame.
    if (shown != progress_logged_) {
      LogLine("setup: extraction shows %s", shown.c_str());
      progress_logged_ = shown;
    }
    y += Scaled(88 * 0.9f) + Scaled(14);
    // A total of 0, before the worker has reported one, gives an empty bar instead of a division
    // by zero. Unlike the number, the bar isn't held back at 99 %.
    const float fraction =
        done ? 1.0f
             : (progress.bytes_total == 0
                    ? 0.0f
                    : static_cast<float>(static_cast<double>(progress.bytes_done) /
                                         static_cast<double>(progress.bytes_total)));
    DrawProgressBar(ImRect(cursor.x, y, cursor.x + cursor.width, y + Scaled(14)), fraction,
                    0x1affffff, failed ? kErrorRed : colour::kAccent);
    y += Scaled(14) + Scaled(18);
    const TextStyle file_label{kSourceSansBold, 12.0f, 0.1f};
    const ImRect panel(cursor.x, y, cursor.x + cursor.width,
                       y + Scaled(24) + LineHeight(file_label) + Scaled(3) + LineHeight(small));
    FillRect(panel, 0x0dffffff, 10);
    DrawText(file_label, ImVec2(panel.Min.x + Scaled(14), panel.Min.y + Scaled(12)), kDimLabel,
             ToUpper(texts_[280]));
    const std::string current =
        done || progress.current_file.empty() ? std::string("\xe2\x80\x94") : progress.current_file;
    DrawText(small,
             ImVec2(panel.Min.x + Scaled(14),
                    panel.Min.y + Scaled(12) + LineHeight(file_label) + Scaled(3)),
             kBody, Ellipsize(small, current, panel.GetWidth() - Scaled(28)));
    y = panel.Max.y + Scaled(14);
    DrawIcon(Icon::kCheck, ImVec2(cursor.x, y), 16, kGreen, 2.6f, false);
    DrawText(small, ImVec2(cursor.x + Scaled(24), y), kMuted, FormatText(texts_[281], kGameTitle));
    // Without input the launcher would have no reason to draw, so each frame asks for the next one
    // as long as files are being written.
    if (progress.state == kExtractionRunning) RequestRedraw();

    if (done) {
      const std::string text = ToUpper(texts_[283]);
      const bool pressed =
          PromptButton("##continue", ImVec2(cursor.x, buttons_y), kPrimary, text).pressed;
      main_button("##continue");
      // Loaded as soon as the files are there, without waiting for the button. The flag keeps this
      // from being asked for again in the frames that follow.
      if (!achievements_requested_) LoadAchievements();
      if (pressed) {
        LogLine("setup: installed");
        go_to(3);
      }
    } else if (failed) {
      PromptButtonStyle back_style = kSecondary;
      // The glyph is added because B really does go back from here, through back_prompt.
      back_style.glyph = 'B';
      const bool pressed =
          PromptButton("##back", ImVec2(cursor.x, buttons_y), back_style, texts_[260]).pressed;
      main_button("##back");
      if (pressed || back_prompt) go_to(1);
    } else {
      const bool pressed =
          PromptButton("##cancel", ImVec2(cursor.x, buttons_y), kDanger, texts_[282]).pressed;
      if (pressed || back_prompt) {
        // The step changes to 1 with iso_check_ still set, so the image is offered again and needs
        // no new check.
        extraction_.Stop();
        LogLine("setup: extraction cancelled");
        go_to(1);
      }
    }
  } else if (setup_step_ == 3) {
    const ImVec2 centre(cursor.x + Scaled(32), cursor.y + Scaled(32));
    draw->AddCircleFilled(centre, Scaled(32), colour::kAccent, 48);
    DrawIcon(Icon::kCheck, ImVec2(centre.x - Scaled(16), centre.y - Scaled(16)), 32, kDarkInk, 2.8f,
             false);
    cursor.y += Scaled(64 + 22);
    DrawStepHeader(cursor, texts_[498], more(17, 286), more(18, 287), 56, kText, 16);
    const TextStyle note_style{kSourceSansRegular, 14.0f, 0.0f};
    const float note_y = cursor.y + Scaled(16);
    // Measured with the width inside the padding, the same as in the drawing below; two different
    // widths could wrap differently and the box wouldn't fit.
    const float note_h = DrawWrappedText(note_style, ImVec2(), cursor.width - Scaled(28), 1.45f,
                                         kMuted, texts_[288], false);
    FillRect(ImRect(cursor.x, note_y, cursor.x + cursor.width, note_y + note_h + Scaled(24)),
             0x0dffffff, 10);
    DrawWrappedText(note_style, ImVec2(cursor.x + Scaled(14), note_y + Scaled(12)),
                    cursor.width - Scaled(28), 1.45f, kMuted, texts_[288]);
    PromptButtonStyle play_style = With(kPrimary, 40);
    play_style.text = {kOswaldBold, 24.0f, 0.06f};
    const std::string play_text = ToUpper(texts_[18]);
    const bool play =
        PromptButton("##play", ImVec2(cursor.x, buttons_y), play_style, play_text).pressed;
    main_button("##play");
    PromptButtonStyle review_style = With(kSecondary, 22);
    review_style.glyph = 'X';
    const bool review =
        PromptButton(
            "##review",
            ImVec2(cursor.x + PromptButtonWidth(play_style, play_text) + Scaled(14), buttons_y),
            review_style, texts_[289])
            .pressed;
    if (play) {
      // Read afresh before the decision, so that it rests on the profiles as they are stored now.
      store_ = LoadProfileStore();
      if (FindCurrentProfile(store_) != nullptr) {
        LogLine("setup: Play with the current profile");
        // With a current profile the game is requested right away. Without one the first run ends
        // and the normal pages take over, with the focus on their first item.
        request_ = kRequestPlay;
      } else {
        LogLine("setup: done, to the normal pages");
        first_run_ = false;
        focus_first_item_ = true;
        RequestRedraw();
      }
    } else if (review || x_prompt) {
      LogLine("setup: done, to the Video settings");
      // Ends the setup as well, but opens the Video settings instead.
      first_run_ = false;
      GoToPage(kPageVideo, false);
      RequestRedraw();
    }
  }
  // Closes the focus frame before the header and the footer are drawn, in the same order as in the
  // chooser's early return.
  EndFocusFrame();
  HeaderAndFooter(size);
}

}  // namespace launcher
