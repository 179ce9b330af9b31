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
  // Ends ImGui's frame and draws it.  What the frame draws up to its last
  // rectangle over the whole window (a dialog's dimming, say: the page under
  // it and the dimming) is drawn once into a texture of the window's size
  // and copied into each frame whose lower part is the same again, byte for
  // byte in its draw commands, with the same textures, size and clear; only
  // the rest is drawn each frame.  The picture is the same as drawn whole.
  static void RenderImGui();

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

}  // namespace launcher
