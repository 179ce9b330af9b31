// The UI kit's gallery: every widget, glyph style, font and icon in its
// states, drawn in a real window with the presenter, and saved as a PNG with
// a layout file ("<name> x0 y0 x1 y1" per region) that a test checks.
//
//   ui_gallery <png path>
#include <SDL.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/image.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace {

using namespace launcher;

// The size serves the SDL window, the ImGui window and the "window" line of the layout. The cards
// sit at fixed pixel positions inside it, the farthest corner at 1176, 736, so a smaller size cuts
// them off.
constexpr int kWidth = 1200;
constexpr int kHeight = 760;
// The focus request goes out in frame 1 and the last frame is the one saved. Frames 2 to 7 are
// left for the focus to arrive; with a count of 1 there would be no request at all.
constexpr int kFrames = 8;

// The rectangle is in window pixels. The name becomes the first word of a space-separated layout
// line, so it must not contain spaces.
struct Region {
  std::string name;
  ImRect rectangle;
};

// Lives across all frames of the run, so the switch and field values persist while the widgets are
// drawn anew. The regions are rebuilt per frame, and DrawButtons fills in the focused id.
struct Gallery {
  std::vector<Region> regions;
  bool switch_on = true;
  bool switch_off = false;
  bool switch_disabled = true;
  std::string empty_field;
  std::string filled_field = "Player One";
  ImGuiID focused_id = 0;
};

void SectionTitle(float x, float y, const char* text) {
  DrawText(TextStyle{kOswaldSemiBold, 13.0f, 0.08f}, ImVec2(x, y), colour::kTextTertiary,
           ToUpper(text));
}

// Draws the background straight away, so call it before drawing the contents. The returned
// rectangle is what the callers record as their region.
ImRect Card(float x0, float y0, float x1, float y1) {
  const ImRect card(x0, y0, x1, y1);
  FillRect(card, 0xff161313, 12.0f);
  StrokeRect(card, colour::kHairline, 12.0f, 1.0f);
  return card;
}

// Later lines are placed from measured heights, so a font with other metrics moves everything
// below it, while the card keeps its fixed size.
void DrawFonts(Gallery& gallery) {
  const ImRect card = Card(24, 84, 404, 452);
  SectionTitle(44, 100, "Fonts");
  static const char* const kNames[] = {
      "Source Sans 3 Regular", "Source Sans 3 Medium", "Source Sans 3 SemiBold",
      "Source Sans 3 Bold",    "Oswald Medium",        "Oswald SemiBold",
      "Oswald Bold",
  };
  float y = 128;
  // The loop index is used directly as the font of the TextStyle, so kNames has to follow the
  // numbering of the font constants, and 7 has to match its length.
  for (int font = 0; font < 7; ++font) {
    const TextStyle style{font, 18.0f, 0.0f};
    DrawText(style, ImVec2(44, y), colour::kTextPrimary, kNames[font]);
    DrawText(TextStyle{font, 13.0f, 0.0f}, ImVec2(264, y + 4), colour::kTextSubtitle,
             "\xc3\x84\xc3\xa9\xc3\xb1 0123");
    y += LineHeight(style) + 2;
  }
  const TextStyle spaced{kOswaldBold, 15.0f, 0.12f};
  DrawText(spaced, ImVec2(44, y + 4), colour::kAccent, ToUpper("letter spacing \xc3\xa9t\xc3\xa9"));
  y += LineHeight(spaced) + 10;
  const TextStyle body{kSourceSansRegular, 14.0f, 0.0f};
  const char* paragraph =
      "Wrapped text keeps whole words on a line.\nA line feed starts a new one; this paragraph is "
      "aligned to the right edge of its column.";
  // The return value is added to y as the height taken up. The column of 340 from x 44 ends at
  // 384, 20 pixels inside the card's edge.
  y += DrawWrappedText(body, ImVec2(44, y), 340, 1.4f, colour::kTextSecondary, paragraph, true,
                       1.0f);
  const std::string shortened =
      Ellipsize(body, "A title far too long for the space it is given here", 220);
  DrawText(body, ImVec2(44, y + 6), colour::kTextMuted, shortened);
  gallery.regions.push_back({"fonts", card});
}

// Lays the buttons out from left to right by measured width and records two of them as regions, so
// that their focused and unfocused looks can be compared in the saved picture.
void DrawButtons(Gallery& gallery) {
  const ImRect card = Card(420, 84, 800, 452);
  SectionTitle(440, 100, "Buttons");
  ButtonStyle style;
  style.height = 40;
  style.padding = 18;
  const struct {
    const char* label;
    int kind;
    const char* text;
    bool enabled;
  } kButtons[] = {
      {"##primary", kButtonPrimary, "Primary", true},
      {"##secondary", kButtonSecondary, "Secondary", true},
      {"##danger", kButtonDangerOutline, "Remove", true},
      {"##danger_filled", kButtonDangerFilled, "Delete", true},
      {"##inactive", kButtonInactive, "Inactive", true},
      {"##disabled", kButtonPrimary, "Disabled", false},
  };
  float x = 440;
  float y = 128;
  for (const auto& button : kButtons) {
    style.kind = button.kind;
    const float width = ButtonWidth(style, button.text);
    // 780 is the card's right edge less a margin of 20. A button 100 wide at x 700 would end at
    // 800, so it starts the next row at x 440, 56 lower: the height of 40 and a gap of 16.
    if (x + width > 780) {
      x = 440;
      y += 56;
    }
    // The disabled button is of the primary kind too; without the check of enabled it would
    // overwrite the id and add a second "focused" region.
    if (button.kind == kButtonPrimary && button.enabled) {
      // An ImGui id depends on the id stack, so it is taken here, in the same window and at the
      // same level as the Button call below. DrawFrame passes it to RequestFocus.
      gallery.focused_id = ImGui::GetID(button.label);
      gallery.regions.push_back({"focused", ImRect(x, y, x + width, y + style.height)});
    }
    if (button.kind == kButtonSecondary) {
      gallery.regions.push_back({"unfocused", ImRect(x, y, x + width, y + style.height)});
    }
    Button(button.label, ImVec2(x, y), style, button.text, button.enabled);
    x += width + 16;
  }
  y += 56;
  // The copy still has the kind of the last button in the loop, so the kind is set again.
  ButtonStyle with_icon = style;
  with_icon.kind = kButtonSecondary;
  with_icon.icon = Icon::kFolder;
  Button("##icon_before", ImVec2(440, y), with_icon, "Browse");
  with_icon.icon_after_text = true;
  with_icon.icon = Icon::kArrowRight;
  Button("##icon_after", ImVec2(440 + ButtonWidth(with_icon, "Browse") + 16, y), with_icon, "Next");
  ButtonStyle icon_only = with_icon;
  icon_only.padding = 11;
  icon_only.icon = Icon::kClose;
  Button("##icon_only", ImVec2(700, y), icon_only, "");

  y += 60;
  SectionTitle(440, y, "Prompt buttons");
  y += 26;
  PromptButtonStyle prompt;
  prompt.height = 40;
  float px = 440;
  const struct {
    const char* label;
    int kind;
    char glyph;
    const char* text;
    bool enabled;
  } kPrompts[] = {
      {"##p_play", kPromptButtonAccent, 'A', "Play", true},
      {"##p_back", kPromptButtonDark, 'B', "Back", true},
      {"##p_remove", kPromptButtonRedOutline, 'X', "Remove", true},
  };
  // The glyph style is shared by the whole kit and affects glyph widths, so it is set before any
  // prompt button is measured or drawn.
  SetPadGlyphStyle(kGlyphXbox, "View");
  for (const auto& p : kPrompts) {
    prompt.kind = p.kind;
    prompt.glyph = p.glyph;
    PromptButton(p.label, ImVec2(px, y), prompt, p.text, p.enabled);
    px += PromptButtonWidth(prompt, p.text) + 12;
  }
  y += 52;
  prompt.kind = kPromptButtonDark;
  prompt.glyph = 'Y';
  PromptButton("##p_disabled", ImVec2(440, y), prompt, "Disabled", false);
  prompt.glyph = 0;
  // The width is measured with the glyph already cleared, not with the Y that the "Disabled"
  // button was drawn with. The gap is 40 here, against 12 in the row above.
  PromptButton("##p_plain", ImVec2(440 + PromptButtonWidth(prompt, "Disabled") + 40, y), prompt,
               "No glyph", true);
  gallery.regions.push_back({"buttons", card});
}

// One row per glyph style, 52 pixels apart. It switches the kit's shared style for each row, so
// the order of setting, measuring and drawing matters.
void DrawGlyphs(Gallery& gallery) {
  const ImRect card = Card(24, 468, 800, 736);
  SectionTitle(44, 484, "Controller glyphs");
  const struct {
    int style;
    const char* view;
    const char* name;
  } kStyles[] = {
      {kGlyphXbox, "View", "Xbox"},
      {kGlyphPlayStation, "Create", "PlayStation"},
      {kGlyphNintendo, "\xe2\x88\x92", "Nintendo"},
      {kGlyphKeyboard, "View", "Keyboard"},
  };
  float y = 512;
  for (const auto& row : kStyles) {
    SetPadGlyphStyle(row.style, row.view);
    DrawText(TextStyle{kSourceSansSemiBold, 15.0f, 0.0f}, ImVec2(44, y), colour::kTextSecondary,
             row.name, Scaled(26));
    float x = 160;
    for (int button = 0; button < 7; ++button) {
      DrawPadGlyph(button, ImVec2(x, y), 26.0f, false);
      x += PadGlyphSize(button, 26.0f) + 10;
    }
    // The same on the accent, as prompt buttons draw them.
    x += 14;
    // The backdrop has to be drawn before the glyphs that lie on it, so their widths are added up
    // first. Three glyphs 26 wide give 108: the last one ends at x + 98 and the backdrop at x +
    // 106, which leaves 8 pixels on both sides.
    float accent_width = 0;
    for (int button = 0; button < 3; ++button)
      accent_width += PadGlyphSize(button, 26.0f) + 10;
    const ImRect accent(x - 8, y - 4, x + accent_width - 2, y + 30);
    FillRect(accent, colour::kAccent, 8);
    for (int button = 0; button < 3; ++button) {
      DrawPadGlyph(button, ImVec2(x, y), 26.0f, true);
      x += PadGlyphSize(button, 26.0f) + 10;
    }
    y += 52;
  }
  // Puts the shared style back to Xbox, as the loop ends on the keyboard one.
  SetPadGlyphStyle(kGlyphXbox, "View");
  gallery.regions.push_back({"glyphs", card});
}

void DrawControls(Gallery& gallery) {
  const ImRect card = Card(816, 84, 1176, 736);
  SectionTitle(836, 100, "Controls");
  const TextStyle label{kSourceSansMedium, 15.0f, 0.0f};
  float y = 128;
  ToggleSwitch("##on", ImVec2(836, y), gallery.switch_on);
  ToggleSwitch("##off", ImVec2(900, y), gallery.switch_off);
  ToggleSwitch("##disabled_switch", ImVec2(964, y), gallery.switch_disabled, false);
  LinkButton("##link", ImVec2(1036, y + 4), "Release notes", 15.0f);
  y += 48;
  DrawText(label, ImVec2(836, y), colour::kTextSecondary, "Profile name");
  y += 24;
  TextField("##empty_field", ImRect(836, y, 1156, y + 44), gallery.empty_field, 16, "Type a name");
  y += 56;
  TextField("##filled_field", ImRect(836, y, 1156, y + 44), gallery.filled_field, 16, "");
  y += 64;
  // The ends of the range and a nearly full bar: 0.9985 of 320 pixels is 319.52, less than half a
  // pixel short of full.
  const float fractions[] = {0.0f, 0.35f, 0.9985f, 1.0f};
  for (const float fraction : fractions) {
    DrawProgressBar(ImRect(836, y, 1156, y + 8), fraction, colour::kOutlineDark, colour::kAccent);
    y += 18;
  }
  y += 10;
  const float rings[] = {0.05f, 0.5f, 1.0f};
  float x = 866;
  for (const float fraction : rings) {
    DrawProgressRing(ImVec2(x, y + 30), 26, 5, fraction, colour::kOutlineDark, colour::kSuccess);
    x += 80;
  }
  DashedRoundRect(ImRect(1080, y + 4, 1156, y + 56), colour::kTextMuted, 10, 6, 4);
  y += 76;
  SectionTitle(836, y, "Scroll area");
  y += 22;
  const ImRect area(836, y, 1156, y + 120);
  StrokeRect(area, colour::kHairline, 8, 1);
  BeginScrollArea("##list", area);
  // Rows are placed from the cursor's screen position, which moves with the scrolling, and not
  // from the area's corner. The last row ends 292 pixels below the origin in an area 120 high, so
  // there is something to scroll.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  for (int row = 0; row < 8; ++row) {
    const ImRect item(origin.x + 8, origin.y + 8 + row * 36.0f, origin.x + 300,
                      origin.y + 40 + row * 36.0f);
    FillRect(item, row % 2 == 0 ? colour::kChip : colour::kHairline, 6);
    char text[40];
    std::snprintf(text, sizeof(text), "List item %d", row + 1);
    DrawText(label, ImVec2(item.Min.x + 12, item.Min.y), colour::kTextPrimary, text,
             item.GetHeight());
    char id[16];
    // The row number makes the ids distinct; rows sharing one id would be the same item to ImGui.
    std::snprintf(id, sizeof(id), "##row%d", row);
    HitTargetById(id, item, true);
  }
  EndScrollArea();
  y += 132;
  SectionTitle(836, y, "Icons");
  y += 22;
  const ImRect icons(836, y, 1156, y + 100);
  // Icon values start at 1, hence the subtraction before splitting into rows of 15. Icon 17 gives
  // column 1, row 1, so it is drawn at x 857, 26 pixels below the first row.
  for (int icon = 1; icon <= kIconCount; ++icon) {
    const int column = (icon - 1) % 15;
    const int row = (icon - 1) / 15;
    DrawIcon(static_cast<Icon>(icon), ImVec2(icons.Min.x + column * 21.0f, y + row * 26.0f), 18,
             icon % 5 == 0 ? colour::kAccent : colour::kTextTertiary, 2.0f, icon % 7 == 0);
  }
  gallery.regions.push_back({"controls", card});
  // The height of 74 takes in three rows: the third starts at 52 and its icons of size 18 end at
  // 70. More than 45 icons would need a taller region.
  gallery.regions.push_back({"icons", ImRect(icons.Min.x, icons.Min.y, icons.Max.x, y + 74)});
}

// Builds one complete frame. The regions are cleared first, or the layout would list them once per
// frame drawn. The drawing runs between BeginFocusFrame and EndFocusFrame, inside the one window.
void DrawFrame(Gallery& gallery, int frame) {
  gallery.regions.clear();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
  ImGui::Begin("gallery", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
  BeginFocusFrame();
  DrawText(TextStyle{kOswaldBold, 26.0f, 0.02f}, ImVec2(24, 24), colour::kTextPrimary,
           ToUpper("UI kit gallery"));
  DrawText(TextStyle{kSourceSansRegular, 14.0f, 0.0f}, ImVec2(260, 34), colour::kTextSubtitle,
           "Every widget, glyph style, font and icon of the launcher's kit");
  gallery.regions.push_back({"header", ImRect(24, 24, 700, 64)});
  DrawFonts(gallery);
  DrawButtons(gallery);
  DrawGlyphs(gallery);
  DrawControls(gallery);
  // Asked for once, after DrawButtons has stored the id in this same frame.
  if (frame == 1) RequestFocus(gallery.focused_id, true);
  EndFocusFrame();
  ImGui::End();
}

// If the file cannot be opened, the stream goes into a failed state and the writes do nothing, so
// the one test at the end reports it.
bool WriteLayout(const std::string& path, const std::vector<Region>& regions) {
  std::ofstream out(path);
  out << "window 0 0 " << kWidth << " " << kHeight << "\n";
  for (const Region& region : regions) {
    out << region.name << " " << region.rectangle.Min.x << " " << region.rectangle.Min.y << " "
        << region.rectangle.Max.x << " " << region.rectangle.Max.y << "\n";
  }
  return static_cast<bool>(out);
}

}  // namespace

// Exit codes: 2 when SDL or the window fails, 3 for fonts or the presenter, 4 when the picture or
// layout is not saved, 0 otherwise.
int main(int argc, char** argv) {
  const std::string png = argc > 1 ? argv[1] : "ui_gallery.png";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "ui_gallery: SDL: %s\n", SDL_GetError());
    return 2;
  }
  SDL_Window* window =
      SDL_CreateWindow("UI kit gallery", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                       kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    std::fprintf(stderr, "ui_gallery: window: %s\n", SDL_GetError());
    return 2;
  }
  ImGui::CreateContext();
  // Without a file name ImGui neither loads nor saves its settings, so an earlier run cannot
  // affect the picture.
  ImGui::GetIO().IniFilename = nullptr;
  // Makes ImGui's own navigation outline fully transparent, so it does not show around the focused
  // button.
  ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
  // The order counts: the ImGui context exists by now, and a step that fails keeps the later ones
  // from running.
  if (!LoadFonts() || !Presenter::Create(window) || !Presenter::InitImGui()) {
    std::fprintf(stderr, "ui_gallery: fonts or presenter missing\n");
    return 3;
  }
  Gallery gallery;
  int status = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      ImGuiSdlProcessEvent(event);
    Presenter::NewImGuiFrame();
    // This records ImGui draw commands without putting pixels on the screen, which is why Clear
    // can follow it and still come before RenderImGui.
    DrawFrame(gallery, frame);
    Presenter::Clear(colour::kWindowBackground);
    Presenter::RenderImGui();
    if (frame == kFrames - 1) {
      int width = 0;
      int height = 0;
      // Read before Present, since the contents of an OpenGL back buffer are undefined after a
      // swap.
      const auto pixels = Presenter::ReadFrame(width, height);
      RgbaImage image;
      if (pixels) {
        image = {*pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        // The window is opaque whatever alpha the drawing left behind.
        for (size_t i = 3; i < image.pixels.size(); i += 4)
          image.pixels[i] = 0xff;
      }
      // The tests stop at the first failure, so the layout is written after the PNG has been
      // saved, under its name plus ".txt". A failure sets the status instead of returning, and the
      // teardown below still runs.
      if (!pixels || !SavePng(png, image) || !WriteLayout(png + ".txt", gallery.regions)) {
        std::fprintf(stderr, "ui_gallery: could not save %s\n", png.c_str());
        status = 4;
      }
    }
    Presenter::Present();
  }
  ClearUiCaches();  // textures go before the context
  // The ImGui backend shuts down while its context exists, and the presenter is released before
  // the window it was created on.
  Presenter::ShutdownImGui();
  ImGui::DestroyContext();
  Presenter::Release();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
