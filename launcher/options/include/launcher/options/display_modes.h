// Monitors and display modes, and the image arithmetic the settings pages and
// the options writer share.  All sizes are physical pixels.  The game's own
// frame is 1280 x 720 (720 lines); line counts and scales are relative to it.
//
//   [SECTION] Monitors          ListMonitors, MonitorsFromDisplays, WindowSizes
//   [SECTION] Aspect ratios     AspectNames, IsSixteenByNine, SameAspect, EffectiveAspect,
//                               AspectLabel, AutoDrawScale
//   [SECTION] Internal image    InternalSize, InternalLineChoices, QualityLines,
//                               QualityChoices, ValidQuality, SharpnessValue
//
// The `Options` members that use these (ChosenMonitor, GameResolution,
// DrawScale, ApplyMonitor, ValidateFrameRate) are declared in options.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/options.h"
#include "platform/display.h"

namespace launcher {

//-----------------------------------------------------------------------------
// [SECTION] Monitors
//-----------------------------------------------------------------------------

// The stand-in screen when the system lists no monitor at all.
inline constexpr PixelSize kStandInScreen = {1280, 720};

// The machine's monitors, the primary first; never empty.
std::vector<MonitorInfo> ListMonitors();

// The monitors of a display listing: 32-bit modes only, each size once and
// largest first; the current mode's size and refresh rate; the primaries
// moved to the front in their order; one stand-in monitor when the listing is
// empty.
std::vector<MonitorInfo> MonitorsFromDisplays(const std::vector<platform::Display>& displays);

// The window sizes offered on a monitor, largest first: its modes from
// 1280 x 720 up to the largest client area a decorated window can have in the
// work area, then 1280 x 720 and `current` (when both its sides are above 0)
// even when they do not fit.
std::vector<PixelSize> WindowSizes(const MonitorInfo& monitor, PixelSize current);

//-----------------------------------------------------------------------------
// [SECTION] Aspect ratios
//-----------------------------------------------------------------------------

struct AspectName {
  std::string_view name;
  double ratio;
};

// The named aspect ratios, in the order they are tried.
inline constexpr std::array<AspectName, 8> AspectNames = {{
    {"4:3", 4.0 / 3.0},
    {"5:4", 1.25},
    {"3:2", 1.5},
    {"16:10", 1.6},
    {"16:9", 16.0 / 9.0},
    {"21:9", 2.3889},
    {"32:10", 3.2},
    {"32:9", 32.0 / 9.0},
}};

inline constexpr double kSixteenByNine = 16.0 / 9.0;

// Within 1 % of 16:9.
bool IsSixteenByNine(PixelSize size);

// Both above 0 and within 2 % of each other.
bool SameAspect(double a, double b);

// `aspect` when it is set, else the output's own ratio (16:9 for a zero height).
double EffectiveAspect(PixelSize output, double aspect);

// The nearest named ratio within 4 % ("21:9"), else the ratio as "2.00:1".
std::string AspectLabel(double aspect);

// The GPU emulation's draw scale for an output: the 16:9 box inside it over
// 1280 x 720, less a tenth, rounded up, 1 to 3 for each side.
ScaleFactors AutoDrawScale(PixelSize output);

//-----------------------------------------------------------------------------
// [SECTION] Internal image
//-----------------------------------------------------------------------------

// The internal image of `lines` lines (0: the size that fills the output).
PixelSize InternalSize(PixelSize output, double aspect, int32_t lines);

// The internal line counts offered with the bilinear filter, largest first
// after 0 (the output's own resolution).
std::vector<int32_t> InternalLineChoices(PixelSize output, double aspect, int32_t current_lines);

// The internal lines an upscaling quality row gives.
int32_t QualityLines(PixelSize output, double aspect, int32_t quality);

// The quality rows offered for FSR 1 and NIS, each giving fewer lines than the
// one before; empty for every other filter.
std::vector<int32_t> QualityChoices(int32_t scaling, PixelSize output, double aspect);

// `quality` when it is offered (or nothing is offered), else the nearest
// offered row.
int32_t ValidQuality(int32_t scaling, int32_t quality, PixelSize output, double aspect);

// The sharpness value of a level (clamped to 0 .. 3) for a filter.
double SharpnessValue(int32_t scaling, int32_t level);

}  // namespace launcher
