/*
 * Draws immediate-mode widgets into the current ImGui window, so these functions must run inside a
 * window and be called again every frame. A button, switch or link works out its rectangle, passes
 * it to HitTargetById, picks colours from the returned flags, draws from back to front and then
 * reports the press. The text field instead draws its own frame and lets ImGui edit the text
 * inside it. Style sizes are unscaled and pass through Scaled, while positions, rectangles and an
 * explicit button width are already screen pixels. Colours keep alpha in the top byte, and the
 * shape helpers take colour 0 as nothing to draw.
 */
#include "launcher/shell/ui_widgets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/text_encoding.h"

namespace launcher {
namespace {

// Fill, outline, text and icon by kind; the last row is every kind above 4.
constexpr std::array<ButtonColours, 6> kButtonColours{{
    {0xff1a6aff, 0, 0xff000a2a, 0xff000a2a},
    {0, 0xff352e2e, 0xffefeded, 0xffb2a9a9},
    {0, 0x8c6b7bf0, 0xff6b7bf0, 0xff6b7bf0},
    {0xff4c5bef, 0, 0xff05061f, 0xff05061f},
    {0xff302a2a, 0, 0xff9c9393, 0xff9c9393},
    {0, 0, 0, 0},
}};

constexpr float kPi = 3.14159265358979f;

// Rounds to the nearest whole pixel, halves upwards: 10.4 becomes 10 and 10.5 becomes 11.
ImVec2 Floored(ImVec2 point) {
  return {std::floor(point.x + 0.5f), std::floor(point.y + 0.5f)};
}

// Colour 0 must stay 0 under the pointer, because FillRect and StrokeRect skip a shape only on
// exactly that value.
uint32_t HoverColour(uint32_t colour, bool hovered) {
  return hovered && colour != 0 ? Brighten(colour) : colour;
}

// Replaces the colour's own alpha instead of multiplying it: 0xff1a6aff with 0x73 gives
// 0x731a6aff. The alpha must fit in one byte, as higher bits are shifted out.
uint32_t WithAlphaByte(uint32_t colour, uint32_t alpha) {
  return (colour & 0x00ffffffu) | (alpha << 24);
}

// The width of the icon and the gap beside it, when the button has an icon.
float IconPart(const ButtonStyle& style, std::string_view text) {
  if (style.icon == Icon::kNone) return 0.0f;
  // The gap counts only beside text, so a button with just an icon keeps that icon centred.
  return Scaled(style.icon_size) + (text.empty() ? 0.0f : Scaled(style.gap));
}

// The width of the pad glyph and the gap after it; glyph 0 means the button has none and takes no
// room.
float PromptGlyphPart(const PromptButtonStyle& style) {
  if (style.glyph == 0) return 0.0f;
  return PadGlyphSize(PromptGlyphButton(style.glyph), style.glyph_size) + Scaled(style.gap);
}

// The bytes of the character that starts at `at`, read from its lead byte: 0xC3 gives 2, 0xE2
// gives 3, 0xF0 gives 4. A stray continuation byte counts as 1, and a sequence cut off by the end
// is shortened to what is left. With `at` below `size` the result is at least 1, so a loop over
// the text moves forward.
size_t SequenceLength(const char* text, size_t at, size_t size) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length = lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return std::min(length, size - at);
}

// Keeps the first `maximum characters` code points of the field's text.
int LimitCodePoints(ImGuiInputTextCallbackData* data) {
  // Points at the `maximum` local of TextField, which outlives the InputTextWithHint call that
  // runs this callback.
  const int maximum = *static_cast<const int*>(data->UserData);
  const auto size = static_cast<size_t>(data->BufTextLen);
  size_t at = 0;
  for (int count = 0; at < size; ++count) {
    // With a maximum of 3, "aébc" is five bytes: `at` goes 0, 1, 3, 4, and the last byte is
    // deleted. Deleting changes the buffer's length and leaves `size` out of date, so the loop has
    // to stop here.
    if (count >= maximum) {
      data->DeleteChars(static_cast<int>(at), static_cast<int>(size - at));
      break;
    }
    at += SequenceLength(data->Buf, at, size);
  }
  return 0;
}

}  // namespace

// [SECTION] Shapes

void FillRect(const ImRect& rectangle, uint32_t colour, float rounding, ImDrawFlags corners) {
  if (colour == 0) return;
  // Each edge is rounded by itself, so two rectangles that share an edge coordinate still meet on
  // the same pixel.
  ImGui::GetWindowDrawList()->AddRectFilled(Floored(rectangle.Min), Floored(rectangle.Max), colour,
                                            Scaled(rounding), corners);
}

void StrokeRect(const ImRect& rectangle, uint32_t colour, float rounding, float thickness) {
  if (colour == 0) return;
  // Whole pixels and at least one, so that a thin outline does not blur or vanish at a small UI
  // scale.
  const float t = std::max(std::floor(Scaled(thickness) + 0.5f), 1.0f);
  // A stroke straddles its path, so a thicker line has to move inwards: thickness 1 gives an inset
  // of 0, thickness 3 gives 1. The corner radius shrinks by the same amount, down to 0 at the
  // least.
  const float inset = t / 2.0f - 0.5f;
  const ImVec2 min = Floored(rectangle.Min);
  const ImVec2 max = Floored(rectangle.Max);
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x + inset, min.y + inset),
                                      ImVec2(max.x - inset - 1.0f, max.y - inset - 1.0f), colour,
                                      std::max(Scaled(rounding) - inset, 0.0f), 0, t);
}

// ImGui has no dashed stroke, so this lets the draw list's path builder turn the rounded rectangle
// into points, copies them, and walks the closed outline in short lines. The path must be empty on
// entry, or the points already in it would join the outline.
void DashedRoundRect(const ImRect& rectangle, uint32_t colour, float rounding, float dash,
                     float gap) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 min = Floored(rectangle.Min);
  const ImVec2 max = Floored(rectangle.Max);
  draw_list->PathRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                      Scaled(rounding));
  const std::vector<ImVec2> path(draw_list->_Path.Data,
                                 draw_list->_Path.Data + draw_list->_Path.Size);
  // Without this the borrowed points would become part of the next path stroked in this window. It
  // comes before the early return for that reason.
  draw_list->PathClear();
  const float on = Scaled(dash);
  const float off = Scaled(gap);
  if (path.size() < 2 || on <= 0.0f) return;
  const float thickness = std::max(std::floor(UiScale() + 0.5f), 1.0f);
  // The dash state lives outside the loop, so the pattern runs on through corners. With dash 6 and
  // gap 4, a segment of length 8 draws 6 and skips 2, and the next segment starts with the 2 left
  // of the gap.
  bool drawing = true;
  float remaining = on;
  for (size_t i = 0; i < path.size(); ++i) {
    const ImVec2 a = path[i];
    // The modulo joins the last point back to the first.
    const ImVec2 b = path[(i + 1) % path.size()];
    const float length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    float done = 0.0f;
    // A segment of length 0 never enters the loop, which also keeps the divisions by `length`
    // below from dividing by zero.
    while (done < length) {
      // The minimum step keeps the loop advancing when rounding leaves a tiny remainder; `end` is
      // still held to the segment's length.
      const float step = std::max(std::min(remaining, length - done), 0.01f);
      const float end = std::min(done + step, length);
      if (drawing) {
        draw_list->AddLine(
            ImVec2(a.x + (b.x - a.x) * done / length, a.y + (b.y - a.y) * done / length),
            ImVec2(a.x + (b.x - a.x) * end / length, a.y + (b.y - a.y) * end / length), colour,
            thickness);
      }
      done = end;
      remaining -= step;
      if (remaining <= 0.0f) {
        // With no gap the pen never lifts, so the outline comes out solid.
        drawing = !drawing || off <= 0.0f;
        remaining = drawing ? on : off;
      }
    }
  }
}

// [SECTION] Buttons

ButtonColours ButtonColoursFor(int kind, bool enabled) {
  if (!enabled) return kButtonColours[kButtonInactive];
  return kButtonColours[static_cast<size_t>(std::clamp(kind, 0, 5))];
}

// The natural width in screen pixels, which Button also uses when it is given no positive width,
// so callers can lay out a row before drawing it.
float ButtonWidth(const ButtonStyle& style, std::string_view text) {
  return 2.0f * Scaled(style.padding) + MeasureText(style.text, text).x + IconPart(style, text);
}

bool Button(const char* label, ImVec2 position, const ButtonStyle& style, std::string_view text,
            bool enabled, float width) {
  const float button_width = width > 0.0f ? width : ButtonWidth(style, text);
  const float height = Scaled(style.height);
  const ImRect rectangle(position, ImVec2(position.x + button_width, position.y + height));
  // The inactive kind takes no input even when the caller passes `enabled` as true.
  const HitFlags flags = HitTargetById(label, rectangle, enabled && style.kind != kButtonInactive);
  ButtonColours colours = ButtonColoursFor(style.kind, enabled);
  colours = {HoverColour(colours.fill, flags.hovered), HoverColour(colours.outline, flags.hovered),
             HoverColour(colours.text, flags.hovered), HoverColour(colours.icon, flags.hovered)};
  FillRect(rectangle, colours.fill, style.rounding);
  StrokeRect(rectangle, colours.outline, style.rounding, 1.0f);

  const float text_width = MeasureText(style.text, text).x;
  const float content = text_width + IconPart(style, text);
  // Centres icon and text as one block: a width of 200 with content of 120 leaves 40 on each side.
  // At the natural width this comes to the style's padding.
  float x = rectangle.Min.x + (button_width - content) / 2.0f;
  const float icon_size = Scaled(style.icon_size);
  const float icon_y = rectangle.Min.y + (height - icon_size) / 2.0f;
  const bool has_icon = style.icon != Icon::kNone;
  if (has_icon && !style.icon_after_text) {
    DrawIcon(style.icon, ImVec2(x, icon_y), style.icon_size, colours.icon, style.icon_stroke_width,
             style.icon_filled);
    x += Scaled(style.gap + style.icon_size);
  }
  DrawText(style.text, ImVec2(x, rectangle.Min.y), colours.text, text, height);
  if (has_icon && style.icon_after_text) {
    // `x` is still the left edge of the text here, since only a leading icon moves it.
    DrawIcon(style.icon, ImVec2(x + Scaled(style.gap) + text_width, icon_y), style.icon_size,
             colours.icon, style.icon_stroke_width, style.icon_filled);
  }
  if (flags.nav_focused) DrawFocusRing(rectangle, style.rounding);
  return flags.pressed;
}

// Every letter but A, B and X gives the Y action, 0 included, so callers check for a missing glyph
// first.
int PromptGlyphButton(char letter) {
  switch (letter) {
    case 'A':
      return kPromptConfirm;
    case 'B':
      return kPromptBack;
    case 'X':
      return kPromptActionX;
    default:
      return kPromptActionY;
  }
}

// Does not depend on whether the button is enabled, so a row of prompts keeps its layout when one
// is disabled.
float PromptButtonWidth(const PromptButtonStyle& style, std::string_view text) {
  return 2.0f * Scaled(style.padding) + PromptGlyphPart(style) + MeasureText(style.text, text).x;
}

HitFlags PromptButton(const char* label, ImVec2 position, const PromptButtonStyle& style,
                      std::string_view text, bool enabled) {
  const ImRect rectangle(position, ImVec2(position.x + PromptButtonWidth(style, text),
                                          position.y + Scaled(style.height)));
  const HitFlags flags = HitTargetById(label, rectangle, enabled);
  uint32_t text_colour = colour::kTextMuted;
  // Disabled comes before the kind, so a disabled accent or red button looks like any other
  // disabled one, with no outline.
  if (!enabled) {
    FillRect(rectangle, colour::kHairline, style.rounding);
  } else if (style.kind == kPromptButtonAccent) {
    FillRect(rectangle, HoverColour(colour::kAccent, flags.hovered), style.rounding);
    text_colour = colour::kOnAccent;
  } else {
    const bool red = style.kind == kPromptButtonRedOutline;
    FillRect(rectangle, HoverColour(0xb30d0a0a, flags.hovered), style.rounding);
    StrokeRect(rectangle, red ? WithAlpha(colour::kDanger, 0.45f) : colour::kDarkButtonOutline,
               style.rounding, 1.0f);
    text_colour = red ? colour::kDanger : colour::kTextPrimary;
  }
  float x = rectangle.Min.x + Scaled(style.padding);
  const float glyph_part = PromptGlyphPart(style);
  if (style.glyph != 0) {
    if (enabled) {
      DrawPadGlyph(PromptGlyphButton(style.glyph),
                   ImVec2(x, rectangle.GetCenter().y - Scaled(style.glyph_size) / 2.0f),
                   style.glyph_size, style.kind == kPromptButtonAccent);
      x += glyph_part;
    } else {
      x += glyph_part / 2.0f;  // without its glyph the text stays centred
    }
  }
  DrawText(style.text, ImVec2(x, rectangle.Min.y), text_colour, text, rectangle.GetHeight());
  if (flags.nav_focused) DrawFocusRing(rectangle, style.rounding);
  return flags;
}

// [SECTION] Switch, link and text field

bool ToggleSwitch(const char* label, ImVec2 position, bool& value, bool enabled) {
  const ImRect rectangle(position, ImVec2(position.x + Scaled(52.0f), position.y + Scaled(30.0f)));
  const HitFlags flags = HitTargetById(label, rectangle, enabled);
  // Flipped before any colour or position is chosen, so the frame of the press already shows the
  // new state.
  if (flags.pressed) value = !value;
  uint32_t track = HoverColour(value ? colour::kAccent : colour::kOutlineDark, flags.hovered);
  uint32_t knob = value ? colour::kOnAccent : colour::kTextTertiary;
  if (!enabled) {
    track = WithAlphaByte(track, 0x73);
    knob = WithAlphaByte(knob, 0x99);
  }
  FillRect(rectangle, track, 15.0f);
  // The 24 unit knob keeps a margin of 3 in the 52 by 30 track: off it spans 3 to 27, on it spans
  // 25 to 49.
  const float knob_left = value ? rectangle.Max.x - Scaled(27.0f) : rectangle.Min.x + Scaled(3.0f);
  const float knob_top = rectangle.Min.y + Scaled(3.0f);
  FillRect(ImRect(knob_left, knob_top, knob_left + Scaled(24.0f), knob_top + Scaled(24.0f)), knob,
           12.0f);
  if (flags.nav_focused) DrawFocusRing(rectangle, 15.0f);
  return flags.pressed;
}

bool LinkButton(const char* label, ImVec2 position, std::string_view text, float size) {
  const TextStyle style{kSourceSansSemiBold, size, 0.0f};
  const ImVec2 measured = MeasureText(style, text);
  // The clickable area includes the arrow: at size 16 that adds 4 for the gap and 15.2 for the
  // icon, before scaling.
  const ImRect rectangle(position, ImVec2(position.x + measured.x + Scaled(4.0f + 0.95f * size),
                                          position.y + measured.y));
  const HitFlags flags = HitTargetById(label, rectangle, true);
  const uint32_t colour = flags.hovered ? colour::kAccentHover : colour::kAccent;
  DrawText(style, position, colour, text);
  const float arrow = Scaled(0.95f * size);
  DrawIcon(Icon::kArrowRight,
           ImVec2(position.x + measured.x + Scaled(4.0f),
                  position.y + (measured.y - arrow) / 2.0f + Scaled(0.5f)),
           0.95f * size, colour, 2.2f, false);
  if (flags.nav_focused) DrawFocusRing(rectangle, 4.0f);
  return flags.pressed;
}

// One byte of the field's buffer stays free for the terminating zero.
std::string_view TextFieldInitialText(std::string_view value) {
  return platform::TruncateUtf8(value, kTextFieldBytes - 1);
}

bool TextField(const char* label, const ImRect& rectangle, std::string& value,
               int maximum_characters, const char* placeholder) {
  ImGuiContext& g = *GImGui;
  // Must be computed from the same label and ID stack as the input below, or the outline and focus
  // ring would follow another item.
  const ImGuiID id = ImGui::GetID(label);
  // Read before the input runs, because that call can itself activate or leave the field.
  const bool active_at_entry = g.ActiveId == id;
  const bool hovered = ImGui::IsMouseHoveringRect(rectangle.Min, rectangle.Max);
  FillRect(rectangle, colour::kFieldFill, 8.0f);
  const uint32_t outline = active_at_entry ? colour::kAccent
                           : hovered       ? colour::kTextMuted
                                           : colour::kOutlineDark;
  StrokeRect(rectangle, outline, 8.0f, active_at_entry ? 1.5f : 1.0f);

  PushStyleFont(TextStyle{kSourceSansMedium, 16.0f, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, g.Style.FramePadding.y));
  // ImGui's own frame and navigation highlight are made transparent, since the background, outline
  // and focus ring are drawn here.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0u);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0u);
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kTextPrimary);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour::kTextMuted);
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, 0x591a6affu);
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, 0u);
  // Depends on the font and padding pushed above, so it has to be read after them for the text to
  // be centred vertically.
  const float frame_height = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(
      ImVec2(rectangle.Min.x + Scaled(14.0f),
             rectangle.Min.y + (rectangle.GetHeight() - frame_height) / 2.0f));
  // Takes off the left inset of 14 and the same on the right.
  ImGui::SetNextItemWidth(rectangle.GetWidth() - Scaled(28.0f));

  // The value may be longer than the buffer: cut at a character, never
  // inside one.
  char buffer[kTextFieldBytes] = {};
  const std::string_view initial = TextFieldInitialText(value);
  std::memcpy(buffer, initial.data(), initial.size());
  // A negative maximum acts as 0, which removes everything typed. The limit is applied when the
  // user edits, so a longer initial value is shown uncut by it until then.
  int maximum = std::max(maximum_characters, 0);
  const bool edited =
      ImGui::InputTextWithHint(label, placeholder, buffer, sizeof(buffer),
                               ImGuiInputTextFlags_CallbackEdit, LimitCodePoints, &maximum);
  // The counts must match the seven colours, one variable and one font pushed above, or the style
  // leaks into later widgets.
  ImGui::PopStyleColor(7);
  ImGui::PopStyleVar();
  PopStyleFont();

  if (g.NavId == id && !active_at_entry && !g.NavDisableHighlight) {
    DrawFocusRing(rectangle, 8.0f);
  }
  // Without an edit the caller's string is left alone, so a value too long for the buffer is not
  // shortened by merely being shown.
  if (edited) value = buffer;
  return edited;
}

// [SECTION] Progress

ProgressFill ProgressBarFill(const ImRect& rectangle, float fraction) {
  const float f = fraction > 0.0f ? std::min(fraction, 1.0f) : 0.0f;  // NaN counts as 0
  ProgressFill fill;
  if (f <= 0.0f) {
    fill.right = rectangle.Min.x;
    return fill;
  }
  fill.right = std::floor(rectangle.Min.x + rectangle.GetWidth() * f + 0.5f);
  // A partial fill has a square right end; only a practically full one is rounded there to match
  // the track.
  fill.corners = f >= 0.999f ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersLeft;
  return fill;
}

void DrawProgressBar(const ImRect& rectangle, float fraction, uint32_t track, uint32_t fill) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // Already in screen pixels, so the bar goes straight to the draw list; FillRect would scale the
  // radius again.
  const float rounding = rectangle.GetHeight() / 2.0f;
  draw_list->AddRectFilled(rectangle.Min, rectangle.Max, track, rounding);
  const ProgressFill part = ProgressBarFill(rectangle, fraction);
  if (part.right <= rectangle.Min.x) return;
  draw_list->AddRectFilled(rectangle.Min, ImVec2(part.right, rectangle.Max.y), fill, rounding,
                           part.corners);
}

// Keeps short arcs smooth without spending a full circle's segments on them: 0.05 gives 3, raised
// to 8, then 0.5 gives 32 and 1 gives 64, as many as the track has. Zero, negative and NaN
// fractions give 0, which tells the caller to draw no arc.
int ProgressRingSegments(float fraction) {
  const float f = fraction > 0.0f ? std::min(fraction, 1.0f) : 0.0f;
  if (f <= 0.0f) return 0;
  return std::max(8, static_cast<int>(std::floor(64.0f * f)));
}

void DrawProgressRing(ImVec2 centre, float radius, float thickness, float fraction, uint32_t track,
                      uint32_t fill) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const float r = Scaled(radius);
  const float t = Scaled(thickness);
  draw_list->AddCircle(centre, r, track, 64, t);
  const int segments = ProgressRingSegments(fraction);
  if (segments == 0) return;
  const float f = std::min(fraction, 1.0f);
  // Starts at twelve o'clock. Screen y grows downwards, so increasing angles run clockwise, and a
  // fraction of 0.25 ends at three o'clock.
  const float start = -kPi / 2.0f;
  draw_list->PathArcTo(centre, r, start, start + f * 2.0f * kPi, segments);
  draw_list->PathStroke(fill, 0, t);
}

// [SECTION] Scroll area

void BeginScrollArea(const char* id, const ImRect& rectangle) {
  ImGui::SetCursorScreenPos(rectangle.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, Scaled(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, Scaled(5.0f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, 0u);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, 0xff352e2eu);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, 0xff423a3au);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, 0xff544a4au);
  // Flattened navigation lets keyboard and pad focus move between the area's items and those of
  // the parent window.
  ImGui::BeginChild(id, rectangle.GetSize(), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened);
}

// Pops the four colours and four variables of BeginScrollArea; whatever the content pushed must
// already be popped.
void EndScrollArea() {
  ImGui::EndChild();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(4);
}

}  // namespace launcher
