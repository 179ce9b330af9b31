// Where a frame differs from the one before: the frames' triangles as they
// land in the window, matched in drawing order, and the pixels that the
// unmatched ones (of either frame) can touch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "launcher/shell/presenter.h"

namespace launcher {
namespace {

// Clip rectangles beyond this are not followed (the renderer's conversion
// to whole pixels would not be defined).
constexpr float kFarthest = 1.0e7f;

bool Near(float v) {
  return v >= -kFarthest && v <= kFarthest;  // false for NaN too
}

// The pixels the renderer's scissor lets through for a command's clip
// rectangle, as ImGui's OpenGL 3 renderer sets it (it converts to whole
// pixels by truncation), in rows from the top; empty when it skips the
// command.
PixelRect ScissorOf(const ImVec4& clip, int height) {
  if (!(clip.z > clip.x) || !(clip.w > clip.y)) return PixelRect{};  // skipped
  const auto x = static_cast<int>(clip.x);
  const auto w = static_cast<int>(clip.z - clip.x);
  const auto y = static_cast<int>(static_cast<float>(height) - clip.w);  // from the bottom
  const auto h = static_cast<int>(clip.w - clip.y);
  return PixelRect{x, height - (y + h), x + w, height - y};
}

// `v` rounded down, then moved by `margin`, within [lo, hi]; lo for NaN.
int Column(float v, int margin, int lo, int hi) {
  if (!(v >= static_cast<float>(lo))) return lo;
  if (!(v <= static_cast<float>(hi))) return hi;
  return std::clamp(static_cast<int>(std::floor(v)) + margin, lo, hi);
}

// The pixels a triangle can set: those within a pixel of its corners' box
// (a rasteriser's snapping never reaches past that), inside the scissor.
PixelRect TriangleBounds(const ImDrawVert* v, const PixelRect& scissor) {
  float x0 = v[0].pos.x, x1 = v[0].pos.x, y0 = v[0].pos.y, y1 = v[0].pos.y;
  bool finite = std::isfinite(x0) && std::isfinite(y0);
  for (int i = 1; i < 3; ++i) {
    finite = finite && std::isfinite(v[i].pos.x) && std::isfinite(v[i].pos.y);
    x0 = std::min(x0, v[i].pos.x);
    x1 = std::max(x1, v[i].pos.x);
    y0 = std::min(y0, v[i].pos.y);
    y1 = std::max(y1, v[i].pos.y);
  }
  if (!finite) return scissor;
  return Intersect(
      PixelRect{Column(x0, -1, scissor.x0, scissor.x1), Column(y0, -1, scissor.y0, scissor.y1),
                Column(std::ceil(x1), 1, scissor.x0, scissor.x1),
                Column(std::ceil(y1), 1, scissor.y0, scissor.y1)},
      scissor);
}

uint64_t Mix(uint64_t hash, uint64_t word) {
  hash ^= word + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  return hash * 0xff51afd7ed558ccdull;
}

uint64_t HashTriangle(const FrameTriangle& t) {
  uint64_t words[8] = {};
  static_assert(sizeof(t.corners) <= sizeof(words));
  std::memcpy(words, t.corners, sizeof(t.corners));
  uint64_t hash = reinterpret_cast<uintptr_t>(t.texture);
  for (uint64_t word : words)
    hash = Mix(hash, word);
  hash = Mix(hash, (static_cast<uint64_t>(static_cast<uint32_t>(t.scissor.x0)) << 32) |
                       static_cast<uint32_t>(t.scissor.y0));
  hash = Mix(hash, (static_cast<uint64_t>(static_cast<uint32_t>(t.scissor.x1)) << 32) |
                       static_cast<uint32_t>(t.scissor.y1));
  return hash ^ (hash >> 29);
}

bool SameTriangle(const FrameTriangle& a, const FrameTriangle& b) {
  return a.hash == b.hash && a.texture == b.texture && a.scissor == b.scissor &&
         std::memcmp(a.corners, b.corners, sizeof(a.corners)) == 0;
}

// Appends the triangles of one command that can set a pixel; false when
// an index or vertex lies outside its list.
bool ListCommand(const ImDrawList& list, int l, int c, const PixelRect& window, int height,
                 std::vector<FrameTriangle>& out) {
  const ImDrawCmd& cmd = list.CmdBuffer[c];
  const PixelRect scissor = ScissorOf(cmd.ClipRect, height);
  const PixelRect clip = Intersect(scissor, window);
  if (clip.Empty()) return true;
  const size_t end = size_t{cmd.IdxOffset} + cmd.ElemCount;
  if (end > static_cast<size_t>(list.IdxBuffer.Size)) return false;
  const auto vertices = static_cast<size_t>(list.VtxBuffer.Size);
  for (size_t i = cmd.IdxOffset; i + 3 <= end; i += 3) {
    FrameTriangle t;
    for (int k = 0; k < 3; ++k) {
      const size_t v = size_t{cmd.VtxOffset} + list.IdxBuffer.Data[i + k];
      if (v >= vertices) return false;
      t.corners[k] = list.VtxBuffer.Data[v];
    }
    t.bounds = TriangleBounds(t.corners, clip);
    if (t.bounds.Empty()) continue;
    t.texture = cmd.TextureId;
    t.scissor = scissor;
    t.hash = HashTriangle(t);
    t.list = l;
    t.command = c;
    t.index = static_cast<unsigned int>(i);
    out.push_back(t);
  }
  return true;
}

// Adds `r` to the damage: into the rectangle it grows least, when that
// grows it by no more than `r` itself (or when there are enough).
void AddDamage(std::vector<PixelRect>& damage, const PixelRect& r) {
  constexpr size_t kMostRectangles = 8;
  size_t best = damage.size();
  int64_t least = INT64_MAX;
  for (size_t i = 0; i < damage.size(); ++i) {
    const int64_t growth = Union(damage[i], r).Area() - damage[i].Area();
    if (growth < least) {
      least = growth;
      best = i;
    }
  }
  if (best < damage.size() &&
      (least <= std::max<int64_t>(r.Area(), 64 * 64) || damage.size() >= kMostRectangles)) {
    damage[best] = Union(damage[best], r);
  } else {
    damage.push_back(r);
  }
}

// Joins rectangles that overlap until none do.
void JoinOverlaps(std::vector<PixelRect>& damage) {
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < damage.size() && !joined; ++i) {
      for (size_t j = i + 1; j < damage.size() && !joined; ++j) {
        if (Intersect(damage[i], damage[j]).Empty()) continue;
        damage[i] = Union(damage[i], damage[j]);
        damage.erase(damage.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
      }
    }
  }
}

// Triangles of `before` by hash, each chain in drawing order.
struct TriangleIndex {
  std::vector<int32_t> heads;
  std::vector<int32_t> next;
  uint64_t mask = 0;

  void Build(const std::vector<FrameTriangle>& before) {
    size_t size = 16;
    while (size < before.size() * 2)
      size *= 2;
    mask = size - 1;
    heads.assign(size, -1);
    next.assign(before.size(), -1);
    for (size_t p = before.size(); p-- > 0;) {
      int32_t& head = heads[before[p].hash & mask];
      next[p] = head;
      head = static_cast<int32_t>(p);
    }
  }
  // The first triangle at or after `from` that is the same as `t`; -1 for
  // none.
  int32_t Find(const std::vector<FrameTriangle>& before, const FrameTriangle& t,
               size_t from) const {
    for (int32_t p = heads[t.hash & mask]; p >= 0; p = next[static_cast<size_t>(p)]) {
      if (static_cast<size_t>(p) >= from && SameTriangle(before[static_cast<size_t>(p)], t))
        return p;
    }
    return -1;
  }
};

}  // namespace

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
  if (r.Empty()) return PixelRect{};
  return r;
}

PixelRect Union(const PixelRect& a, const PixelRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                   std::max(a.y1, b.y1)};
}

bool ListFrameTriangles(const ImDrawData& frame, std::vector<FrameTriangle>& out) {
  out.clear();
  if (frame.DisplayPos.x != 0 || frame.DisplayPos.y != 0 || frame.FramebufferScale.x != 1 ||
      frame.FramebufferScale.y != 1 || !Near(frame.DisplaySize.x) || !Near(frame.DisplaySize.y))
    return false;
  const auto width = static_cast<int>(frame.DisplaySize.x);
  const auto height = static_cast<int>(frame.DisplaySize.y);
  const PixelRect window{0, 0, width, height};
  for (int l = 0; l < frame.CmdListsCount; ++l) {
    const ImDrawList& list = *frame.CmdLists[l];
    for (int c = 0; c < list.CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list.CmdBuffer[c];
      if (cmd.UserCallback != nullptr) return false;
      const ImVec4& clip = cmd.ClipRect;
      if (!Near(clip.x) || !Near(clip.y) || !Near(clip.z) || !Near(clip.w)) return false;
      if (!ListCommand(list, l, c, window, height, out)) return false;
    }
  }
  return true;
}

void FindFrameDamage(const std::vector<FrameTriangle>& before,
                     const std::vector<FrameTriangle>& now, std::vector<PixelRect>& damage) {
  damage.clear();
  TriangleIndex index;
  bool indexed = false;
  size_t o = 0;  // the first triangle of `before` not matched or passed
  for (const FrameTriangle& t : now) {
    if (o < before.size() && SameTriangle(before[o], t)) {
      ++o;
      continue;
    }
    if (!indexed) {
      index.Build(before);
      indexed = true;
    }
    const int32_t found = index.Find(before, t, o);
    if (found < 0) {
      AddDamage(damage, t.bounds);
      continue;
    }
    for (; o < static_cast<size_t>(found); ++o)
      AddDamage(damage, before[o].bounds);
    ++o;
  }
  for (; o < before.size(); ++o)
    AddDamage(damage, before[o].bounds);
  JoinOverlaps(damage);
}

}  // namespace launcher
