// The launcher's presenter: draws Dear ImGui frames with OpenGL 3 into the
// SDL window's double buffer, watches slow and failing presents and sets the
// window's drawing up again when presenting stalls, and makes the textures
// the UI draws (icons, pictures, avatars, the title image) from RGBA pixels.
// One process-wide instance, used from the main thread only.
//
// [SECTION] Presenter
// [SECTION] Dear ImGui on the presenter
// [SECTION] Window layer
// [SECTION] UI textures
// [SECTION] Building blocks (present watch)
// [SECTION] Building blocks (frame split)
// [SECTION] Building blocks (frame damage)
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

namespace launcher {

// [SECTION] Presenter

struct Presenter {
  // Makes the OpenGL context of the window (made with SDL_WINDOW_OPENGL) and
  // its presentation; false (logged) when there is none.
  static bool Create(SDL_Window* window);
  // Sets the window's presentation up on the context: vertical sync, the
  // drawable's size.  Used by Create and RecreateSwapChain.
  static bool CreateSwapChain();
  // Releases the presentation and the context, in that order.
  static void Release();
  // Sets the presentation up again (after a game, or a stalled present).
  static void RecreateSwapChain(const char* reason);
  // The context, for Dear ImGui's OpenGL 3 backend.
  static SDL_GLContext Context();
  static SDL_Window* Window();
  // Follows the window's size in pixels; 0 x 0 (minimised) is ignored.
  static void Resize(int width, int height);
  // Clears the frame to an ABGR colour as Dear ImGui packs it.  The clear is
  // done with the frame's drawing (RenderImGui, ReadFrame or Present, which
  // comes first), so that a frame whose lower part is kept (see below) is
  // not cleared for nothing.
  static void Clear(uint32_t colour);
  // Shows the frame, waiting for one vertical blank.
  static void Present();
  // The frame drawn so far as RGBA rows from the top (for screenshots);
  // nothing without a presentation.
  static std::optional<std::vector<uint8_t>> ReadFrame(int& width, int& height);

  // [SECTION] Dear ImGui on the presenter
  // Sets up the SDL platform glue and the OpenGL 3 renderer for the current
  // ImGui context.
  static bool InitImGui();
  static void ShutdownImGui();
  // Before each frame: bakes the font sizes the kit asked for (uploading the
  // atlas again when it changed), then starts the backends' and ImGui's frame.
  static void NewImGuiFrame();
  // Ends ImGui's frame and draws it.  The last frame drawn is kept as a
  // picture of the window's size; a frame with the same textures, size,
  // clear and window layer is drawn from it, anew only where its triangles
  // differ from the last frame's (a hover highlight that moved, a text
  // cursor that blinked): there, everything the frame draws is drawn again,
  // clipped to those pixels.  A frame drawn whole draws what lies up to its
  // last rectangle over the whole window (a dialog's dimming, say: the page
  // under it and the dimming) once into a texture of its own, copied into
  // each frame whose lower part is the same again, byte for byte in its
  // draw commands; only the rest is drawn each time.  The picture is the
  // same as drawn whole, pixel for pixel.
  static void RenderImGui();
  // How many pixels the last RenderImGui drew anew (the window's, when it
  // drew the frame whole).
  static int64_t PixelsDrawn();

  // [SECTION] Window layer
  // Draws `commands` (ImGui draw commands over the whole window, the first
  // of the frame, asked for before Clear) in place of this frame's clear:
  // they are drawn once over the clear colour into a texture of the
  // window's size, with the same drawing as ImGui's, and that picture is
  // copied into each frame that asks for the same commands again.  A
  // software renderer then blends the window's full-size layers once, not
  // every frame.  `version` tells apart textures whose contents changed.
  // The list must live until the frame is drawn (RenderImGui, or ReadFrame
  // or Present when there is no ImGui frame).
  static void UseWindowLayer(const ImDrawList& commands, uint64_t version);
  // Whether the presentation can keep a window layer.
  static bool WindowLayerAvailable();
};

// [SECTION] UI textures

// ImGui's texture id of an RGBA8 texture; null means no texture.
using UiTexture = ImTextureID;

// Null when a side is below 1 or there is no context.
UiTexture CreateTexture(const uint8_t* rgba, int width, int height);
void ReleaseTexture(UiTexture texture);

// [SECTION] Building blocks (present watch)

// The bookkeeping of slow and failing presents, apart from the clock and the
// drawing so it can be followed step by step.
struct PresentWatch {
  int64_t last_slow_remake_ns = INT64_MIN / 2;
  uint32_t slow_count = 0;
  double longest_ms = 0.0;
  int64_t last_report_ns = INT64_MIN / 2;
  uint32_t last_result = 0;
};

struct PresentNotes {
  std::optional<std::string> remake_reason;  // set the presentation up again
  std::optional<std::string> slow_line;      // a log line about slow presents
  std::optional<std::string> result_line;    // a log line about a new result
};

// One present that took `duration_ms` at `now_ns` with that result (0 =
// success; `lost` when the context was lost, with its reason).
PresentNotes NotePresent(PresentWatch& watch, int64_t now_ns, double duration_ms, uint32_t result,
                         bool lost, uint32_t lost_reason);

// [SECTION] Building blocks (frame split)

// A place in a frame's draw lists, which are drawn in order, each command
// by command: after the first `elements` indices of command `command` of
// list `list`.
struct FrameSplit {
  int list = 0;
  int command = 0;
  unsigned int elements = 0;
};

// Just after the frame's last rectangle that covers the whole window (a
// filled rectangle or an image without rounding, in a command not clipped
// inside the window); none when the frame has no such rectangle.
std::optional<FrameSplit> FindFrameSplit(const ImDrawData& frame);

// [SECTION] Building blocks (frame damage)

// Pixels [x0, x1) x [y0, y1) of the window, rows from the top.
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  int64_t Area() const { return Empty() ? 0 : int64_t{x1 - x0} * (y1 - y0); }
  bool operator==(const PixelRect&) const = default;
};

// The empty rectangle when they do not meet.
PixelRect Intersect(const PixelRect& a, const PixelRect& b);
// The smallest rectangle holding both (the other when one is empty).
PixelRect Union(const PixelRect& a, const PixelRect& b);

// One triangle of a frame as ImGui's renderer draws it: what decides its
// pixels (its corners, texture and scissor, the scissor in whole pixels as
// the renderer sets it), the pixels it can set, and where it lies in the
// frame (its first index in command `command` of list `list`).
struct FrameTriangle {
  ImDrawVert corners[3];
  ImTextureID texture = nullptr;
  PixelRect scissor;
  PixelRect bounds;  // never empty
  uint64_t hash = 0;
  int list = 0;
  int command = 0;
  unsigned int index = 0;
};

// The frame's triangles that can set a pixel of the window, in drawing
// order; false when the frame cannot be followed so: a callback in it, a
// clip rectangle or index out of range, or a display not at (0, 0) and of
// scale 1.
bool ListFrameTriangles(const ImDrawData& frame, std::vector<FrameTriangle>& out);

// Where frame `now` can differ from frame `before` (both as
// ListFrameTriangles gives them, drawn over the same start): the triangles
// of each matched in drawing order, the pixels that those matched in
// neither can set, as a few rectangles that do not overlap.  A pixel
// outside them is set by the same triangles in the same order in both.
void FindFrameDamage(const std::vector<FrameTriangle>& before,
                     const std::vector<FrameTriangle>& now, std::vector<PixelRect>& damage);

}  // namespace launcher
