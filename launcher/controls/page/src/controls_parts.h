// What the Controls page's files share: its colours, the kinds of device
// shown, the rows' rectangles and the clock of its waits and notices.
// Lengths are points times the UI scale; colours are 0xAABBGGRR.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/ui_text.h"
#include "launcher/texts/texts.h"

namespace launcher::controls_parts {

inline constexpr uint32_t kAccent = 0xff1a6aff;
inline constexpr uint32_t kText = 0xffefeded;
inline constexpr uint32_t kSecondary = 0xffd0c9c9;
inline constexpr uint32_t kTertiary = 0xffb2a9a9;
inline constexpr uint32_t kLabels = 0xff9c9393;
inline constexpr uint32_t kMuted = 0xff8a8080;
inline constexpr uint32_t kGreen = 0xff89c45b;
inline constexpr uint32_t kRed = 0xff6b7bf0;
inline constexpr uint32_t kYellow = 0xff47c5e8;
inline constexpr uint32_t kCardFill = 0xed151212;
inline constexpr uint32_t kCardOutline = 0x14ffffff;

inline constexpr int kShownGamepad = 0;
inline constexpr int kShownKeyboard = 1;
inline constexpr int kShownMicrophone = 2;

inline int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 0xRRGGBB as an opaque 0xAABBGGRR.
inline uint32_t OpaqueOfRgb(uint32_t rgb) {
  return 0xff000000u | ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff);
}

// The chip at a row's right end: `width` points wide, 6 in, 4 from top and
// bottom.
inline ImRect ChipRect(const ImRect& row, float width) {
  return ImRect(row.Max.x - Scaled(6) - width, row.Min.y + Scaled(4), row.Max.x - Scaled(6),
                row.Max.y - Scaled(4));
}

// A row of the middle panel: 44 points high.
inline ImRect RowRect(ImVec2 position, float width) {
  return ImRect(position, ImVec2(position.x + width, position.y + Scaled(44)));
}

inline bool NavMovePending(ImGuiDir direction) {
  const ImGuiContext& g = *GImGui;
  return g.NavMoveSubmitted && g.NavMoveDir == direction;
}

// The language's MoreTexts entry, or the LauncherTexts one it stands for.
inline std::string_view MoreOr(int language, size_t more, const LauncherTexts& texts,
                               size_t fallback) {
  const char* text = MoreTexts(language)[more];
  return text != nullptr ? text : texts[fallback];
}

}  // namespace launcher::controls_parts
