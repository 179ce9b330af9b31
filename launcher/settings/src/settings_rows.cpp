// The rows of the Video, Graphics and Game settings pages, and the debug-key
// clashes the Game page names.
#include "launcher/settings/settings_rows.h"

#include <algorithm>
#include <cstdio>

#include "launcher/controls/controls_state.h"
#include "launcher/options/display_modes.h"
#include "launcher/shell/page_shell.h"

namespace launcher {
namespace {

constexpr std::string_view kTimes = " \xc3\x97 ";  // " × "

// Gives the position of the first equal element, or -1. Callers lean on the -1: std::max(0, ...)
// turns it into the first choice, and the launcher language row adds 1 so that it lands on choice
// 0.
template <typename T>
int32_t IndexOf(const std::vector<T>& list, const T& value) {
  const auto found = std::find(list.begin(), list.end(), value);
  return found == list.end() ? -1 : static_cast<int32_t>(found - list.begin());
}

// Choice 0 is on and choice 1 is off, which is why the apply functions of these rows test i == 0.
// The caller picks the word for on; the word for off is shared.
void OnOffRow(SettingRow& row, const LauncherTexts& t, size_t on_text, bool on) {
  row.choices = {t[on_text], t[60]};
  row.selected = on ? 0 : 1;
}

// A MoreTexts entry of the language, English where the language has none.
const char* More(int language, size_t entry) {
  const char* text = MoreTexts(language)[entry];
  return text != nullptr ? text : MoreTexts(kLanguageEnglish)[entry];
}

}  // namespace

// [SECTION] Rows

std::string SettingRow::ValueText() const {
  // A fixed row may still carry choices, as the renderer row does, so this test has to come before
  // the choices are read.
  if (fixed) return fixed_value;
  // std::clamp needs its lower bound not to exceed its upper one; an empty list would give 0 and
  // -1, so it leaves here.
  if (choices.empty()) return {};
  // Some builders copy the stored option into selected unchecked. The clamp shows the nearest
  // choice instead of reading outside the list: with three choices, a selected of 7 shows index 2.
  return choices[static_cast<size_t>(
      std::clamp<int32_t>(selected, 0, static_cast<int32_t>(choices.size()) - 1))];
}

std::string SettingRow::BadgeText() const {
  // Badges belong to the choices, so a fixed row shows none even when its builder filled them in.
  if (fixed || choice_badges.empty()) return {};
  return choice_badges[static_cast<size_t>(
      std::clamp<int32_t>(selected, 0, static_cast<int32_t>(choice_badges.size()) - 1))];
}

// Notes that change with the selected choice win over the row's summary, which shows only when the
// row has no notes.
std::string SettingRow::SecondLine() const {
  if (choice_notes.empty()) return summary;
  return choice_notes[static_cast<size_t>(
      std::clamp<int32_t>(selected, 0, static_cast<int32_t>(choice_notes.size()) - 1))];
}

// Moves one choice and wraps at both ends. With count 3, stepping back from 0 gives (3 + 0 - 1) %
// 3 = 2, and stepping on from 2 gives 6 % 3 = 0. A direction of 0 counts as forward.
int32_t StepChoice(int32_t selected, int32_t count, int direction) {
  if (count < 1) return 0;
  const int64_t step = direction < 0 ? -1 : 1;
  // The second "+ count" lifts a negative remainder back into range: selected -4 with count 3 and
  // a backward step gives -2 % 3 = -2, then 1. The 64-bit sum keeps a large selected from
  // overflowing.
  const int64_t next = ((static_cast<int64_t>(count) + selected + step) % count + count) % count;
  return static_cast<int32_t>(next);
}

// [SECTION] Texts of sizes and scales

std::string SizeText(int32_t width, int32_t height) {
  return std::to_string(width) + std::string(kTimes) + std::to_string(height);
}

// The factors multiply 1280 by 720, so (2, 2) gives "2560 × 1440 (2×)". The bracket names the
// horizontal factor alone; the size before it shows both.
std::string ScaleText(int32_t sx, int32_t sy, const LauncherTexts& texts) {
  std::string text = SizeText(1280 * sx, 720 * sy) + " ";
  if (sx == 1 && sy == 1) return text + texts[45];
  return text + "(" + std::to_string(sx) + "\xc3\x97)";
}

// [SECTION] Row builders

namespace {

// The Video page's rows, one builder each, in the page's order.

SettingRow VideoMonitorRow(Options& o, const LauncherTexts& t) {
  SettingRow row;
  row.key = "monitor";
  row.label = t[23];
  row.summary = row.details = t[24];
  for (size_t i = 0; i < o.monitors.size(); ++i) {
    const MonitorInfo& m = o.monitors[i];
    // Monitors are numbered from 1 in the text, as they are in o.monitor. One without a name
    // borrows the row's own label.
    row.choices.push_back(std::to_string(i + 1) + ": " + (m.name.empty() ? t[23] : m.name) +
                          " \xe2\x80\x94 " + SizeText(m.size.width, m.size.height));
  }
  // At least 1, so that the clamp below keeps valid bounds when the monitor list is empty. With
  // two monitors a stored 5 shows as the second, index 1; the stored number itself is left alone.
  const int32_t count = std::max<int32_t>(1, static_cast<int32_t>(o.monitors.size()));
  row.selected = std::clamp(o.monitor, 1, count) - 1;
  // The apply functions hold the Options by reference, so the Options must outlive the rows. The
  // number is stored before ApplyMonitor runs.
  row.apply = [&o](int32_t i) {
    o.monitor = i + 1;
    o.ApplyMonitor();
  };
  return row;
}

SettingRow VideoDisplayModeRow(Options& o, const LauncherTexts& t) {
  SettingRow row;
  row.key = "display";
  row.label = t[25];
  row.summary = row.details = t[26];
  row.choices = {t[27], t[28], t[29]};
  // The index is the stored value, so the order of the choices must not change. Mode 2 is the one
  // in which the resolution row offers window sizes.
  row.selected = o.display_mode;
  row.apply = [&o](int32_t i) { o.display_mode = i; };
  return row;
}

SettingRow VideoResolutionRow(Options& o, const LauncherTexts& t) {
  SettingRow row;
  row.key = "resolution";
  row.label = t[30];
  // Outside mode 2 the picture takes the size of the chosen monitor, so the row only reports that
  // size and lists no choices.
  if (o.display_mode != 2) {
    const PixelSize size = o.ChosenMonitor().size;
    row.fixed = true;
    row.fixed_value = FormatText(t[391], SizeText(size.width, size.height).c_str());
    row.summary = t[392];
    row.details = t[31];
  } else {
    row.summary = row.details = t[32];
    for (const PixelSize& size : o.window_sizes)
      row.choices.push_back(SizeText(size.width, size.height));
    // A stored size that is not in the list shows as the first entry; the option keeps its value
    // until a choice is applied.
    row.selected = std::max(0, IndexOf(o.window_sizes, PixelSize{o.window_width, o.window_height}));
  }
  // Works on its own copy of the sizes, so an index still means the entry the row showed if
  // o.window_sizes changes later.
  row.apply = [&o, sizes = o.window_sizes](int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= sizes.size()) return;
    o.window_width = sizes[static_cast<size_t>(i)].width;
    o.window_height = sizes[static_cast<size_t>(i)].height;
  };
  return row;
}

// Collects the possible aspects, drops repeats, sorts them, and then either offers them or, when
// one is left, shows a fixed 16:9.
SettingRow VideoImageFormatRow(Options& o, const LauncherTexts& t, double screen_aspect) {
  SettingRow row;
  row.key = "format";
  row.label = t[33];
  row.details = t[34];
  std::vector<double> wanted = {screen_aspect, kSixteenByNine};
  // The stored aspect joins the list so that an unusual value still has a choice that can be shown
  // as selected.
  if (o.cindral) wanted = {screen_aspect, kSixteenByNine, 2.3889, 3.5556, o.aspect};
  std::vector<double> candidates;
  for (double candidate : wanted) {
    // Written as a negation so that NaN is dropped along with zero and negative aspects. An
    // o.aspect of 0 stands for the screen's own aspect, which is already first in the list.
    if (!(candidate > 0.0)) continue;
    // The first of several matching aspects stays, so the screen's own wins over the constants. On
    // a 16:9 screen without Cindral both wanted values merge and one candidate is left.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](double taken) { return SameAspect(taken, candidate); }))
      continue;
    candidates.push_back(candidate);
  }
  // Narrowest first. Sorting moves the entries, so the loop below finds the screen's and the
  // current aspect by comparing values.
  std::sort(candidates.begin(), candidates.end());
  if (candidates.size() >= 2) {
    // Without Cindral just the screen's aspect and 16:9 are on offer, so any other stored aspect
    // shows as the screen's.
    double current = screen_aspect;
    if (o.cindral && o.aspect > 0.0) current = o.aspect;
    if (!o.cindral && o.aspect > 0.0 && SameAspect(o.aspect, kSixteenByNine))
      current = kSixteenByNine;
    std::vector<double> stored;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const double candidate = candidates[i];
      const bool own = SameAspect(candidate, screen_aspect);
      row.choices.push_back(AspectLabel(candidate));
      row.choice_notes.push_back(own ? t[37] : candidate > screen_aspect ? t[39] : t[38]);
      // Notes, badges and accents get one entry for each choice, an empty one where there is no
      // badge, because they are looked up by the same index.
      row.choice_badges.push_back(own ? t[40] : "");
      row.badge_accent.push_back(true);
      // The screen's own aspect is stored as 0 and not as its number, so the choice keeps
      // following the screen when the monitor changes.
      stored.push_back(own ? 0.0 : candidate);
      if (SameAspect(candidate, current)) row.selected = static_cast<int32_t>(i);
    }
    row.apply = [&o, stored](int32_t i) {
      if (i >= 0 && static_cast<size_t>(i) < stored.size())
        o.aspect = stored[static_cast<size_t>(i)];
    };
  } else {
    // 16:9 is in the wanted list in both cases, so a single survivor is 16:9 or matches it, and
    // the text can be a constant.
    row.fixed = true;
    row.fixed_value = "16:9";
    row.summary = t[35];
    row.apply = [](int32_t) {};
  }
  return row;
}

SettingRow VideoUpscalingRow(Options& o, const LauncherTexts& t, PixelSize screen, double aspect) {
  SettingRow row;
  row.key = "scaling";
  row.label = t[83];
  row.summary = t[84];
  row.details = t[85];
  row.choices = {t[86], "AMD FSR 1", "NVIDIA NIS"};
  row.choice_notes = {t[87], t[88], t[89]};
  row.selected = std::clamp(o.scaling, 0, 2);
  // The index is stored as the scaling value, so the order of the choices must follow the kScaling
  // constants. Screen and aspect are those from the time the row was built.
  row.apply = [&o, screen, aspect](int32_t i) {
    const int32_t old_scaling = o.scaling;
    const bool was_upscaling = old_scaling == kScalingFsr || old_scaling == kScalingNis;
    const bool upscaling = i == kScalingFsr || i == kScalingNis;
    // Sharpness follows the switch between bilinear and upscaling. Level 0 rises to 2 when
    // upscaling starts and 2 drops to 0 when it ends; levels 1 and 3 stay, and so does any level
    // on a change between FSR and NIS.
    if (upscaling && !was_upscaling && o.sharpness_level == 0) o.sharpness_level = 2;
    if (i == kScalingBilinear && was_upscaling && o.sharpness_level == 2) o.sharpness_level = 0;
    o.scaling = i;
    // The qualities on offer depend on the scaling, so the stored one is checked again for the new
    // scaling.
    o.upscaling_quality = ValidQuality(i, o.upscaling_quality, screen, aspect);
  };
  return row;
}

SettingRow VideoQualityRow(Options& o, const LauncherTexts& t, PixelSize screen, double aspect) {
  SettingRow row;
  row.key = "quality";
  row.label = t[92];
  row.details = t[93];
  const std::vector<int32_t> qualities = QualityChoices(o.scaling, screen, aspect);
  for (int32_t quality : qualities) {
    // Entries 94 to 99 name the qualities 0 to 5, so quality 3 reads entry 97. The clamp keeps the
    // index off entry 100, which is the format of the note below.
    row.choices.push_back(t[94 + static_cast<size_t>(std::clamp(quality, 0, 5))]);
    const PixelSize size = InternalSize(screen, aspect, QualityLines(screen, aspect, quality));
    row.choice_notes.push_back(FormatText(t[100], SizeText(size.width, size.height).c_str()));
  }
  // The stored option is a quality value, not a position in the list, so it is looked up here and
  // translated back in apply.
  row.selected = std::max(0, IndexOf(qualities, o.upscaling_quality));
  row.apply = [&o, qualities](int32_t i) {
    if (i >= 0 && static_cast<size_t>(i) < qualities.size())
      o.upscaling_quality = qualities[static_cast<size_t>(i)];
  };
  return row;
}

// Takes one of three forms: a choice of line counts for Cindral without upscaling, a fixed size
// worked out from the quality for Cindral with upscaling, and whole multiples of 1280 × 720
// otherwise.
SettingRow VideoInternalResolutionRow(Options& o, const LauncherTexts& t, PixelSize screen,
                                      double aspect, bool upscaling) {
  SettingRow row;
  row.key = "internal";
  row.label = t[41];
  row.summary = row.details = o.cindral ? std::string(t[42]) : FormatText(t[43], 1280, 720);
  if (o.cindral && !upscaling) {
    const std::vector<int32_t> lines = InternalLineChoices(screen, aspect, o.internal_lines);
    // Building the row can change the option: a line count that is not on offer falls back to 0,
    // the automatic entry.
    if (IndexOf(lines, o.internal_lines) < 0) o.internal_lines = 0;
    for (int32_t count : lines) {
      const PixelSize size = InternalSize(screen, aspect, count);
      std::string text = SizeText(size.width, size.height);
      if (count == 0) {
        text = std::string(t[44]) + " (" + text + ")";
      } else if (size == PixelSize{1280, 720}) {
        text += std::string(" ") + t[45];
      }
      row.choices.push_back(std::move(text));
    }
    row.selected = std::max(0, IndexOf(lines, o.internal_lines));
    row.apply = [&o, lines](int32_t i) {
      if (i >= 0 && static_cast<size_t>(i) < lines.size())
        o.internal_lines = lines[static_cast<size_t>(i)];
    };
  } else if (o.cindral) {
    const PixelSize size =
        InternalSize(screen, aspect, QualityLines(screen, aspect, o.upscaling_quality));
    row.fixed = true;
    row.fixed_value = SizeText(size.width, size.height);
    row.summary = t[102];
    // An empty function rather than none, since calling an unset std::function throws.
    row.apply = [](int32_t) {};
  } else {
    const ScaleFactors automatic = AutoDrawScale(screen);
    // Index 0 is automatic and 1 to 3 are the factors themselves, so the index is stored directly
    // as render_scale.
    row.choices = {std::string(t[44]) + " (" + ScaleText(automatic.x, automatic.y, t) + ")",
                   ScaleText(1, 1, t), ScaleText(2, 2, t), ScaleText(3, 3, t)};
    row.selected = o.render_scale;
    row.apply = [&o](int32_t i) { o.render_scale = std::clamp(i, 0, 3); };
  }
  return row;
}

SettingRow VideoSharpnessRow(Options& o, const LauncherTexts& t) {
  SettingRow row;
  row.key = "sharpness";
  row.label = t[106];
  row.summary = t[107];
  row.details = t[108];
  row.choices = {t[109], t[110], t[111], t[112]};
  row.selected = std::clamp(o.sharpness_level, 0, 3);
  row.apply = [&o](int32_t i) { o.sharpness_level = std::clamp(i, 0, 3); };
  return row;
}
}  // namespace

// Appends the rows for the present options and does not clear the list. Which rows appear and what
// they offer depends on those options, so rows built before a change can be out of date; switching
// the display mode, for one, changes the resolution row's form.
void BuildVideoRows(Options& o, const LauncherTexts& t, std::vector<SettingRow>& rows) {
  const PixelSize screen = o.GameResolution();
  // An aspect of 0.0 asks for the screen's own; the next line takes the stored choice into
  // account.
  const double screen_aspect = EffectiveAspect(screen, 0.0);
  const double aspect = EffectiveAspect(screen, o.aspect);

  rows.push_back(VideoMonitorRow(o, t));
  rows.push_back(VideoDisplayModeRow(o, t));
  rows.push_back(VideoResolutionRow(o, t));
  rows.push_back(VideoImageFormatRow(o, t, screen_aspect));
  if (o.cindral) rows.push_back(VideoUpscalingRow(o, t, screen, aspect));
  const bool upscaling = o.scaling == kScalingFsr || o.scaling == kScalingNis;
  if (o.cindral && upscaling) {
    // Must come before both rows below: the quality row looks this value up in its list, and the
    // internal resolution row works out its fixed size from it.
    o.upscaling_quality = ValidQuality(o.scaling, o.upscaling_quality, screen, aspect);
    rows.push_back(VideoQualityRow(o, t, screen, aspect));
  }
  rows.push_back(VideoInternalResolutionRow(o, t, screen, aspect, upscaling));
  if (o.cindral) rows.push_back(VideoSharpnessRow(o, t));
}

namespace {

// The effect named by needs is a position in kScreenEffects.
struct ScreenEffect {
  const char* key;
  int needs;                       // the effect this one needs; -1 none
  size_t label, summary, details;  // MoreTexts entries
};

// Positions here are also the indices into o.screen_effects, and kColourEffect, kGrainEffect and
// the needs of the grain refer to them. Moving an entry means changing all of these together.
constexpr ScreenEffect kScreenEffects[] = {
    {"tamba_fx_bloom", -1, 2, 3, 12},      {"tamba_fx_depth_of_field", -1, 4, 5, 13},
    {"tamba_fx_color", -1, 6, 7, 14},      {"tamba_fx_grain", 2, 8, 9, 15},
    {"tamba_fx_vignette", -1, 10, 11, 16},
};
constexpr size_t kColourEffect = 2;
constexpr size_t kGrainEffect = 3;

// The screen effects switch one by one; turning the colour correction off
// takes the grain with it.
std::function<void(int32_t)> ScreenEffectApply(Options& o, size_t effect) {
  return [&o, effect](int32_t i) {
    o.screen_effects[effect] = i == 0;
    // Works one way: turning the colour correction on again leaves the grain off.
    if (effect == kColourEffect && i != 0) o.screen_effects[kGrainEffect] = false;
  };
}

}  // namespace

void BuildGraphicsRows(Options& o, const LauncherTexts& t, int language,
                       std::vector<SettingRow>& rows) {
  {  // Renderer
    SettingRow row;
    row.key = "renderer";
    row.label = t[395];
    row.choices = {"Cindral", "Xenos"};
    row.choice_notes = {t[396], t[397]};
    row.choice_badges = {t[47], ""};
    row.badge_accent = {true, true};
    row.details = std::string(o.vulkan_available ? t[48] : t[49]) + " " + t[50];
    row.selected = o.cindral ? 0 : 1;
    // This choice also decides which rows follow: antialiasing with Cindral, the graphics API
    // without it.
    row.apply = [&o](int32_t i) { o.cindral = i == 0; };
    // Cindral is on offer only where Vulkan is available; otherwise the fixed value takes the
    // place of the two choices.
    if (!o.vulkan_available) {
      row.fixed = true;
      row.fixed_value = "Xenos";
    }
    rows.push_back(std::move(row));
  }
  {  // Frame rate
    SettingRow row;
    row.key = "fps";
    row.label = t[51];
    row.summary = row.details = t[52];
    const std::vector<FrameRateChoice> rates =
        FrameRateChoices(o.ChosenMonitor(), o.any_frame_rate);
    for (size_t i = 0; i < rates.size(); ++i) {
      row.choices.push_back(std::to_string(rates[i].shown) + " FPS");
      row.choice_badges.push_back(rates[i].shown > 60 ? t[57] : "");
      row.badge_accent.push_back(false);
      // Each choice has a number to show and a rate to store, and it is the stored rate that is
      // compared. If none matches, selected keeps its default.
      if (rates[i].rate == o.frame_rate) row.selected = static_cast<int32_t>(i);
    }
    row.apply = [&o, rates](int32_t i) {
      if (i >= 0 && static_cast<size_t>(i) < rates.size())
        o.frame_rate = rates[static_cast<size_t>(i)].rate;
    };
    rows.push_back(std::move(row));
  }
  {  // V-Sync
    SettingRow row;
    row.key = "vsync";
    row.label = t[68];
    row.summary = t[69];
    row.details = t[70];
    OnOffRow(row, t, 61, o.vsync);
    row.apply = [&o](int32_t i) { o.vsync = i == 0; };
    rows.push_back(std::move(row));
  }
  if (o.cindral) {  // Antialiasing
    SettingRow row;
    row.key = "aa";
    row.label = t[53];
    row.summary = row.details = t[74];
    row.choices = {"SMAA", "FXAA", t[56]};
    row.selected = std::clamp(o.antialiasing, 0, 2);
    row.apply = [&o](int32_t i) { o.antialiasing = std::clamp(i, 0, 2); };
    rows.push_back(std::move(row));
  }
  {  // Anisotropic filtering
    // The stored values skip 1, so index and value differ: the fourth choice, 8×, is index 3 and
    // stores 4.
    static constexpr int32_t kStored[] = {0, 2, 3, 4, 5};
    SettingRow row;
    row.key = "anisotropic";
    row.label = t[58];
    row.summary = row.details = t[59];
    row.choices = {t[60], "2\xc3\x97", "4\xc3\x97", "8\xc3\x97", "16\xc3\x97"};
    // The start value for a stored number that is not in the table, such as 1, which then shows as
    // 16×.
    row.selected = 4;
    for (int32_t i = 0; i < 5; ++i)
      if (kStored[i] == o.anisotropic_override) row.selected = i;
    row.apply = [&o](int32_t i) { o.anisotropic_override = kStored[std::clamp(i, 0, 4)]; };
    rows.push_back(std::move(row));
  }
  if (!o.cindral) {  // Graphics API
    SettingRow row;
    row.key = "api";
    row.label = t[46];
    row.summary = row.details = t[67];
    row.choices = {"DirectX 12"};
    if (o.vulkan_available) row.choices.push_back("Vulkan");
    // If Vulkan is chosen but not available, this is 1 with a single choice, and ValueText clamps
    // it to DirectX 12. The apply function makes the same check before it stores the choice.
    row.selected = o.vulkan_backend ? 1 : 0;
    row.apply = [&o](int32_t i) { o.vulkan_backend = i == 1 && o.vulkan_available; };
    rows.push_back(std::move(row));
  }
  for (size_t e = 0; e < std::size(kScreenEffects); ++e) {
    const ScreenEffect& effect = kScreenEffects[e];
    SettingRow row;
    row.key = effect.key;
    // The heading goes on the first effect alone and so stands above the whole group.
    if (e == 0) row.heading = t[393];
    row.label = More(language, effect.label);
    row.summary = More(language, effect.summary);
    row.details = More(language, effect.details);
    OnOffRow(row, t, 390, o.screen_effects[e]);
    row.apply = ScreenEffectApply(o, e);
    // While the needed effect is off, the row is fixed at off and its summary names that effect.
    // For the grain, needs is 2, so it waits for the colour correction.
    if (effect.needs >= 0 && !o.screen_effects[static_cast<size_t>(effect.needs)]) {
      row.fixed = true;
      row.fixed_value = t[60];
      row.summary = FormatText(t[394], More(language, kScreenEffects[effect.needs].label));
    }
    rows.push_back(std::move(row));
  }
}

void BuildGameRows(Options& o, const LauncherTexts& t, int language,
                   std::vector<SettingRow>& rows) {
  {  // Launcher language
    SettingRow row;
    row.key = "launcher_language";
    row.label = t[75];
    row.summary = t[76];
    row.details = t[77];
    row.choices.push_back(
        FormatText(t[78], std::string(LanguageName(SystemLauncherLanguage())).c_str()));
    std::vector<int32_t> numbers;
    for (const GameLanguage& entry : GameLanguages) {
      row.choices.emplace_back(LanguageName(static_cast<int>(entry.user_language)));
      numbers.push_back(static_cast<int32_t>(entry.user_language));
    }
    // Choice 0 is the system language, so the others are shifted by one. The third language is
    // found at 2 and shows as choice 3; a stored number not in the table gives -1 + 1 = 0, the
    // system language.
    row.selected = 1 + IndexOf(numbers, o.launcher_language);
    row.apply = [&o, numbers](int32_t i) {
      // Choice 0 and any index past the list store 0, which the line above shows as the system
      // language again.
      o.launcher_language = i <= 0 || static_cast<size_t>(i) > numbers.size()
                                ? 0
                                : numbers[static_cast<size_t>(i - 1)];
    };
    rows.push_back(std::move(row));
  }
  {  // Game language
    SettingRow row;
    row.key = "language";
    row.label = t[215];
    row.summary = row.details = t[216];
    for (const GameLanguage& entry : GameLanguages)
      row.choices.emplace_back(entry.name);
    // Unlike the launcher language, this option stores the position in GameLanguages and not the
    // entry's user_language.
    row.selected = std::clamp(o.game_language, 0, 4);
    row.apply = [&o](int32_t i) { o.game_language = std::clamp(i, 0, 4); };
    rows.push_back(std::move(row));
  }
  {  // Low latency audio
    SettingRow row;
    row.key = "audio_exclusive";
    row.label = t[71];
    row.summary = t[72];
    row.details = t[73];
    OnOffRow(row, t, 61, o.audio_wasapi_exclusive);
    row.apply = [&o](int32_t i) { o.audio_wasapi_exclusive = i == 0; };
    rows.push_back(std::move(row));
  }
  {  // Debug keys
    SettingRow row;
    row.key = "debug_hotkeys";
    row.label = t[79];
    row.summary = t[80];
    row.details = t[81];
    OnOffRow(row, t, 61, o.debug_hotkeys);
    row.apply = [&o](int32_t i) { o.debug_hotkeys = i == 0; };
    // The clashes matter only while the debug keys are on; with them off the row keeps its plain
    // summary.
    if (o.debug_hotkeys) {
      const std::string clashes = DebugHotkeyConflicts(o, language);
      // CutAtCharacter returns a view into the text it was given, here a temporary, so the result
      // is copied into a string within the same statement.
      if (!clashes.empty())
        row.summary = std::string(CutAtCharacter(FormatText(t[82], clashes.c_str()), 319));
    }
    rows.push_back(std::move(row));
  }
}

void ResetSettingsGroup(int page, Options& o) {
  switch (page) {
    case kPageGame:
      o.ResetGame();
      break;
    case kPageVideo:
      o.ResetVideo();
      // The reset may change the monitor number, so the monitor is applied again afterwards, as
      // the monitor row does.
      o.ApplyMonitor();
      break;
    case kPageGraphics:
      o.ResetGraphics();
      // Keeps a reset from choosing Cindral where Vulkan is not available, in line with the fixed
      // renderer row.
      if (o.cindral) o.cindral = o.vulkan_available;
      break;
    default:
      break;
  }
}

// [SECTION] Debug keys

std::string DebugHotkeyConflicts(const Options& o, int language) {
  return DebugHotkeyConflictsOf(o.keybinds, o.mnk_mode, language);
}

// Cuts to at most limit bytes without splitting a UTF-8 character. The result points into the
// caller's text and must not outlive it.
std::string_view CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that starts
  // it. For "a×b" with limit 2, byte 2 is 0x97, a continuation, so end becomes 1 and "a" remains.
  // Reading text[end] is in range because the text is longer than limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace launcher
