// The names settings take in the options file, shared by the reader and the
// writer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace launcher::detail {

// The keys of `screen_effects`, in its order.
inline constexpr std::array<std::string_view, 5> kScreenEffectKeys = {
    "tamba_fx_bloom", "tamba_fx_depth_of_field", "tamba_fx_color", "tamba_fx_grain",
    "tamba_fx_vignette"};

// `antialiasing` 0 to 2.
inline constexpr std::array<std::string_view, 3> kAntialiasingNames = {"smaa", "fxaa", "off"};

// `scaling` 0 to 2; "bilinear" also stands for every other value.
inline constexpr std::array<std::string_view, 3> kScalingNames = {"bilinear", "fsr", "nis"};

// The position of `name` among `names`.
inline std::optional<int32_t> IndexOf(std::span<const std::string_view> names,
                                      std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<int32_t>(it - names.begin());
}

}  // namespace launcher::detail
