/*
 * Draws the built-in ImGui windows: frame statistics, captured log, settings and achievements.
 * Each OnDraw runs inside a frame the drawer has begun and rebuilds its window from current data,
 * keeping only small state such as scroll tracking or a half-typed value between frames. Settings
 * take effect when edited and reach disk only through Save, which patches the config file line by
 * line so that other lines survive. The achievement toast is fed through a locked queue and hides
 * itself when that queue is empty.
 */
#include "duv/dialogs.h"

#include <fmt/format.h>

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "duv/cvar.h"
#include "duv/cvar_define.h"
#include "duv/log_capture_sink.h"
#include "platform/files.h"
#include "platform/text_encoding.h"
#include "platform/toml_file.h"

namespace duv::ui {
namespace {

ImVec4 LevelColor(int32_t level) {
  switch (level) {
    case spdlog::level::warn:
      return ImVec4(1.0f, 0.8f, 0.3f, 1.0f);
    case spdlog::level::err:
    case spdlog::level::critical:
      return ImVec4(1.0f, 0.4f, 0.4f, 1.0f);
    case spdlog::level::trace:
    case spdlog::level::debug:
      return ImVec4(0.6f, 0.6f, 0.6f, 1.0f);
    default:
      return ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
  }
}

// The text of a language table in the wanted language, else any.
const std::string& Text(const kernel::LocalizedTexts& texts, const std::string& language) {
  // Static because a reference is returned; in the other cases the result points into texts, which
  // must outlive it.
  static const std::string kEmpty;
  if (auto it = texts.find(language); it != texts.end()) return it->second;
  if (auto it = texts.find("en"); it != texts.end()) return it->second;
  return texts.empty() ? kEmpty : texts.begin()->second;
}

// A TOML basic string; ill-formed UTF-8 would make the whole file unreadable.
std::string QuoteToml(std::string_view text) {
  std::ostringstream out;
  // Always a double-quoted string: the launcher's own reader of the file
  // knows no other kind.
  toml::value<std::string> value(platform::SanitizeUtf8(text));
  // Naming only this flag drops toml++'s default ones, among them those that permit literal and
  // multi-line strings.
  out << toml::toml_formatter(value, toml::format_flags::allow_unicode_strings);
  return out.str();
}

// The key of a top-level "key = value" line; empty for other lines.
std::string_view LineKey(std::string_view line) {
  // The result is a view into line, so it must not be used once that line is changed. For "
  // volume = 3" it is "volume"; a quoted key keeps its quotes.
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] == '#' || line[start] == '[') return {};
  size_t eq = line.find('=', start);
  if (eq == std::string_view::npos) return {};
  std::string_view key = line.substr(start, eq - start);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
    key.remove_suffix(1);
  return key;
}

}  // namespace

// [SECTION] Debug overlay
DebugOverlayDialog::DebugOverlayDialog(ImGuiDrawer* drawer, FrameStatsProvider provider)
    : ImGuiDialog(drawer), provider_(std::move(provider)) {}

void DebugOverlayDialog::OnDraw(ImGuiIO& io) {
  FrameStats stats;
  if (provider_) {
    stats = provider_();
  } else {
    stats.frames_per_second = io.Framerate;
    // At 50 frames per second this gives 20 ms; the test avoids dividing by zero before ImGui has
    // a rate.
    stats.frame_time_ms = io.Framerate > 0 ? 1000.0 / io.Framerate : 0;
    stats.frame_count = static_cast<uint64_t>(ImGui::GetFrameCount());
  }
  ImGui::SetNextWindowPos(ImVec2(8, 8));
  ImGui::SetNextWindowBgAlpha(imgui_drawer()->style().overlay_alpha);
  // NoInputs lets clicks pass through the overlay, and the "##" prefix makes the name an ID
  // without visible text.
  ImGui::Begin("##debug_overlay", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoInputs);
  ImGui::Text("%.1f FPS", stats.frames_per_second);
  ImGui::Text("%.2f ms", stats.frame_time_ms);
  ImGui::Text("frame %llu", static_cast<unsigned long long>(stats.frame_count));
  ImGui::End();
}

// [SECTION] Console
ConsoleDialog::ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink)
    : ImGuiDialog(drawer), sink_(std::move(sink)) {}

void ConsoleDialog::OnDraw(ImGuiIO& io) {
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.05f, io.DisplaySize.y * 0.05f),
                          ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.9f, io.DisplaySize.y * 0.5f),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowBgAlpha(imgui_drawer()->style().overlay_alpha);
  // The result of Begin can be ignored, but End must follow in either case, even when the window
  // is collapsed.
  ImGui::Begin("Console");
  uint64_t total = 0, count = 0;
  if (sink_) {
    total = sink_->total();
    count = sink_->count();
  }
  ImGui::Text("%llu of %llu lines", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(total));
  ImGui::Separator();
  ImGui::BeginChild("##console_lines");
  if (sink_) {
    sink_->ForEachLine([](const LogCaptureSink::Entry& entry) {
      ImGui::PushStyleColor(ImGuiCol_Text, LevelColor(entry.level));
      // Log text may contain percent signs, so it must not go through a function that takes a
      // format string.
      ImGui::TextUnformatted(entry.text.c_str(), entry.text.c_str() + entry.text.size());
      ImGui::PopStyleColor();
    });
  }
  // Follow new lines while the view is at the bottom.
  if (total != last_total_ && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f)
    ImGui::SetScrollHereY(1.0f);
  // Updated even while the view is scrolled up, so lines that came in meanwhile do not pull the
  // view down later; only a line newer than this frame does.
  last_total_ = total;
  ImGui::EndChild();
  ImGui::End();
}

// [SECTION] Settings
bool WriteConfigValues(const std::filesystem::path& path, const std::vector<ConfigValue>& values,
                       std::string* error) {
  std::string text;
  std::error_code ec;
  // A missing file is not an error: text stays empty and the values make up a new file. A file
  // that exists but can't be read ends the call before anything is written, so its contents are
  // kept.
  if (std::filesystem::exists(path, ec)) {
    if (auto read = platform::ReadTextFile(path, text, platform::kSmallTomlFileLimit); !read.ok) {
      if (error) *error = read.message;
      return false;
    }
  }
  std::vector<std::string> lines;
  // Both "a\nb\n" and "a\nb" give two lines, as a final newline adds no empty one. A '\r' stays at
  // the end of its line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Only the top level: keys of a table section belong to that table.
  size_t top_level_end = lines.size();
  // With the lines "a = 1", "[t]" and "b = 2" the top level ends at index 1. Writing b then leaves
  // the one in t alone and adds a new line above "[t]".
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t first = lines[i].find_first_not_of(" \t");
    if (first != std::string::npos && lines[i][first] == '[') {
      top_level_end = i;
      break;
    }
  }
  std::vector<std::string> added;
  for (const ConfigValue& value : values) {
    // Unquoted text goes in as it is, so the caller must supply a valid TOML number or boolean.
    std::string line = value.key + " = " + (value.quoted ? QuoteToml(value.text) : value.text);
    bool replaced = false;
    for (size_t i = 0; i < top_level_end; ++i) {
      std::string_view key = LineKey(lines[i]);
      if (key == value.key) {
        // Lines were split at '\n' only, so the carriage return has to be put back to keep a CRLF
        // line ending.
        bool crlf = !lines[i].empty() && lines[i].back() == '\r';
        lines[i] = line + (crlf ? "\r" : "");
        replaced = true;
        break;
      }
    }
    if (!replaced) added.push_back(line);
  }
  // New keys go above the first table header; appended at the end of the file they would belong to
  // its last table.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(top_level_end), added.begin(),
               added.end());
  std::string out;
  for (const std::string& line : lines)
    out += line + "\n";
  // The whole file is rebuilt in memory first and then replaced in one step, so a failed write is
  // reported through error, if given.
  auto written = platform::ReplaceFileAtomically(path, out);
  if (!written.ok && error) *error = written.message;
  return written.ok;
}

SettingsDialog::SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path)
    : ImGuiDialog(drawer), config_path_(std::move(config_path)) {}

void SettingsDialog::OnDraw(ImGuiIO& io) {
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.6f, io.DisplaySize.y * 0.7f),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowBgAlpha(imgui_drawer()->style().overlay_alpha);
  ImGui::Begin("Settings");
  std::vector<cvar::FlagEntry> flags = cvar::ListFlags();
  // The map holds pointers into flags, so that vector must not grow or be reordered while the rows
  // are drawn. Being a sorted map, it also keeps the categories in a stable order from frame to
  // frame.
  std::map<std::string, std::vector<const cvar::FlagEntry*>> by_category;
  for (const auto& flag : flags)
    if (!flag.hidden) by_category[flag.category].push_back(&flag);

  if (ImGui::Button("Save")) {
    // Only flags changed through this dialog are written, so values from elsewhere do not leak
    // into the file. changed_ is kept after a save, and the next save writes those flags again
    // with their current values.
    std::vector<ConfigValue> values;
    for (const auto& flag : flags)
      if (changed_.count(flag.name))
        values.push_back({flag.name, flag.format ? flag.format() : std::string(),
                          flag.type == cvar::FlagType::kString});
    std::string error;
    status_ = WriteConfigValues(config_path_, values, &error)
                  ? fmt::format("{} settings saved to {}", values.size(),
                                config_path_.filename().string())
                  : "Not saved: " + error;
  }
  ImGui::SameLine();
  ImGui::TextUnformatted(status_.c_str());
  ImGui::Separator();

  ImGui::BeginChild("##settings");
  for (const auto& [category, entries] : by_category) {
    if (!ImGui::CollapsingHeader(category.empty() ? "Other" : category.c_str())) continue;
    for (const cvar::FlagEntry* flag : entries) {
      // Every row labels its widget "##value"; the pushed flag name is what keeps their ImGui IDs
      // apart.
      ImGui::PushID(flag->name.c_str());
      std::string value = flag->format ? flag->format() : std::string();
      ImGui::TextUnformatted(flag->name.c_str());
      if (ImGui::IsItemHovered() && !flag->help.empty())
        ImGui::SetTooltip("%s", flag->help.c_str());
      ImGui::SameLine(ImGui::GetWindowWidth() * 0.45f);
      if (flag->type == cvar::FlagType::kBool) {
        bool on = value == "true";
        // Checkbox returns true only on the frame of a click. If the flag refuses the value
        // nothing is recorded, and the next frame shows the flag's real state again.
        if (ImGui::Checkbox("##value", &on) &&
            cvar::SetFlagByName(flag->name, cvar::FormatBoolText(on)))
          changed_.insert(flag->name);
      } else {
        // The field edits a copy; Enter sets it, and a refused text shows.
        char buffer[512];
        // While a field is being edited its row shows the typed text instead of the flag's value.
        // One name and one text are enough, because ImGui has only one active text field at a
        // time.
        const std::string& shown = editing_name_ == flag->name ? editing_text_ : value;
        // At most 511 bytes are copied, which leaves room for the terminator.
        size_t n = std::min(shown.size(), sizeof(buffer) - 1);
        std::copy_n(shown.data(), n, buffer);
        buffer[n] = '\0';
        ImGui::SetNextItemWidth(-1);
        // With this flag InputText returns true only on Enter, so ordinary typing falls to the
        // next branch, which stores the text for the following frame.
        if (ImGui::InputText("##value", buffer, sizeof(buffer),
                             ImGuiInputTextFlags_EnterReturnsTrue)) {
          if (cvar::SetFlagByName(flag->name, buffer)) {
            changed_.insert(flag->name);
            status_.clear();
          } else {
            status_ = fmt::format("{} refused \"{}\"", flag->name, buffer);
          }
          editing_name_.clear();
        } else if (ImGui::IsItemActive()) {
          editing_name_ = flag->name;
          editing_text_ = buffer;
        } else if (editing_name_ == flag->name) {
          // The field lost focus without Enter: the typed text is dropped and the row shows the
          // flag's value again.
          editing_name_.clear();
        }
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::End();
}

// [SECTION] Achievements
AchievementsOverlayDialog::AchievementsOverlayDialog(ImGuiDrawer* drawer,
                                                     ImmediateDrawer* immediate_drawer,
                                                     Runtime* runtime,
                                                     kernel::AchievementManager* manager)
    : ImGuiDialog(drawer),
      immediate_drawer_(immediate_drawer),
      runtime_(runtime),
      manager_(manager) {}

void AchievementsOverlayDialog::OnDraw(ImGuiIO& io) {
  const Style& style = imgui_drawer()->style();
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.7f),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowBgAlpha(style.overlay_alpha);
  ImGui::Begin("Achievements");
  std::vector<kernel::Achievement> list;
  std::string language = "en";
  if (manager_) {
    // Works on its own copy of the list, so the totals and the rows below agree within the frame.
    // Without a manager the list is empty and the header reads 0 of 0.
    list = manager_->achievements();
    language = manager_->default_language();
  }
  uint32_t unlocked = 0, score = 0, total = 0;
  for (const auto& a : list) {
    // With entries worth 10 and 20 points and only the first unlocked, the header reads "1 of 2
    // unlocked, 10 of 30 points".
    total += a.gamerscore;
    if (a.unlocked) {
      ++unlocked;
      score += a.gamerscore;
    }
  }
  ImGui::Text("%u of %zu unlocked, %u of %u points", unlocked, list.size(), score, total);
  ImGui::Separator();
  ImGui::BeginChild("##achievements");
  for (const auto& a : list) {
    ImGui::PushStyleColor(ImGuiCol_Text, a.unlocked ? style.unlocked_color : style.locked_color);
    ImGui::Text("%s  (%u)", Text(a.label, language).c_str(), a.gamerscore);
    ImGui::PopStyleColor();
    // A locked entry shows its unachieved text. The reference points into list or to the static
    // empty string, both of which outlive the loop body.
    const std::string& description =
        Text(a.unlocked ? a.description : a.unachieved_description, language);
    if (!description.empty()) ImGui::TextWrapped("%s", description.c_str());
    ImGui::Spacing();
  }
  ImGui::EndChild();
  ImGui::End();
}

AchievementToastDialog::AchievementToastDialog(ImGuiDrawer* drawer,
                                               ImmediateDrawer* immediate_drawer, Runtime* runtime)
    : AchievementNotificationDialog(drawer),
      immediate_drawer_(immediate_drawer),
      runtime_(runtime) {}

// Only queues the event, so it can be called from a thread other than the one that draws. Events
// are shown one at a time, in order of arrival.
void AchievementToastDialog::Notify(const kernel::AchievementEvent& event) {
  std::lock_guard lock(mutex_);
  pending_.push_back(event);
}

// The drawer skips hidden dialogs, so the toast neither draws nor counts time until an event is
// queued.
bool AchievementToastDialog::IsHidden() const {
  std::lock_guard lock(mutex_);
  return pending_.empty();
}

void AchievementToastDialog::OnDraw(ImGuiIO& io) {
  kernel::AchievementEvent event;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;
    // Copied because the entry may be popped just below and is still drawn this frame, after the
    // lock is released.
    event = pending_.front();
    shown_for_ += io.DeltaTime;
    // Time adds up over drawn frames and restarts at zero for each event, so a queued event gets
    // its full time after the one before it.
    if (shown_for_ >= kShowSeconds) {
      pending_.pop_front();
      shown_for_ = 0;
    }
  }
  const Style& style = imgui_drawer()->style();
  // The pivot (0.5, 1) places the window's bottom centre at this point: on a 1280 by 720 display
  // that is (640, 696), whatever the window's size.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - 24.0f),
                          ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  ImGui::SetNextWindowBgAlpha(style.overlay_alpha);
  ImGui::Begin("##achievement_toast", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoInputs);
  ImGui::PushStyleColor(ImGuiCol_Text, style.accent_color);
  ImGui::TextUnformatted("Achievement unlocked");
  ImGui::PopStyleColor();
  // Asks for English; Text falls back to another language if the table has none.
  ImGui::Text("%s  (%u)", Text(event.achievement.label, "en").c_str(),
              event.achievement.gamerscore);
  ImGui::End();
}

}  // namespace duv::ui
