// Where a frame's draw lists can be cut in two: after the last rectangle
// that covers the whole window, so that what lies below it (the page under
// a dialog's dimming, the dimming itself) can be kept as one picture.
#include "launcher/shell/presenter.h"

namespace launcher {
namespace {

bool Covers(const ImVec2& min, const ImVec2& max, const ImDrawData& frame) {
  const ImVec2 end(frame.DisplayPos.x + frame.DisplaySize.x,
                   frame.DisplayPos.y + frame.DisplaySize.y);
  return min.x <= frame.DisplayPos.x && min.y <= frame.DisplayPos.y && max.x >= end.x &&
         max.y >= end.y;
}

// Whether the six indices at `at` draw an axis-aligned rectangle, as
// ImDrawList makes one for a filled rectangle or an image without rounding,
// that covers the window.
bool IsWindowRectangle(const ImDrawList& list, const ImDrawCmd& cmd, unsigned int at,
                       const ImDrawData& frame) {
  const ImDrawIdx* idx = list.IdxBuffer.Data + at;
  const unsigned int a = idx[0];
  if (idx[1] != a + 1 || idx[2] != a + 2 || idx[3] != a || idx[4] != a + 2 || idx[5] != a + 3)
    return false;
  const unsigned int first = cmd.VtxOffset + a;
  if (first + 4 > static_cast<unsigned int>(list.VtxBuffer.Size)) return false;
  const ImDrawVert* v = list.VtxBuffer.Data + first;
  const ImVec2 min = v[0].pos, max = v[2].pos;
  if (v[1].pos.x != max.x || v[1].pos.y != min.y || v[3].pos.x != min.x || v[3].pos.y != max.y)
    return false;
  return Covers(min, max, frame);
}

}  // namespace

std::optional<FrameSplit> FindFrameSplit(const ImDrawData& frame) {
  for (int l = frame.CmdListsCount - 1; l >= 0; --l) {
    const ImDrawList& list = *frame.CmdLists[l];
    for (int c = list.CmdBuffer.Size - 1; c >= 0; --c) {
      const ImDrawCmd& cmd = list.CmdBuffer[c];
      if (cmd.UserCallback != nullptr || cmd.ElemCount < 6) continue;
      if (!Covers(ImVec2(cmd.ClipRect.x, cmd.ClipRect.y), ImVec2(cmd.ClipRect.z, cmd.ClipRect.w),
                  frame))
        continue;
      if (cmd.IdxOffset + cmd.ElemCount > static_cast<unsigned int>(list.IdxBuffer.Size)) continue;
      // Triangles start every third index of a command; so does a cut.
      for (int at = static_cast<int>((cmd.ElemCount - 6) / 3 * 3); at >= 0; at -= 3) {
        const unsigned int start = cmd.IdxOffset + static_cast<unsigned int>(at);
        if (IsWindowRectangle(list, cmd, start, frame))
          return FrameSplit{l, c, static_cast<unsigned int>(at) + 6};
      }
    }
  }
  return std::nullopt;
}

}  // namespace launcher
