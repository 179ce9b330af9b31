#include "launcher/shell/presenter.h"

#include <GL/gl.h>
#include <GL/glext.h>  // beyond OpenGL 1.1, which is all Windows declares

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <imgui_impl_opengl3.h>

#include "launcher/log.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/ui_text.h"

namespace launcher {
namespace {

constexpr GLenum kContextLost = 0x0507;  // GL_CONTEXT_LOST
constexpr int64_t kMillisecond = 1'000'000;

struct ContextVersion {
  int major;
  int minor;
  int profile;
  const char* glsl;
};

// Tried in order: a core context, then the older one that any driver has.
constexpr ContextVersion kContextVersions[] = {
    {3, 3, SDL_GL_CONTEXT_PROFILE_CORE, "#version 330 core"},
    {3, 0, 0, "#version 130"},
};

// A framebuffer with a texture of the window's size.
struct Target {
  GLuint framebuffer = 0;
  GLuint texture = 0;
  int width = 0;
  int height = 0;
};

// The window's full-size bottom layer, drawn once (see UseWindowLayer).
struct WindowLayer {
  Target target;
  uint64_t key = 0;  // of the picture it holds; 0 for none
  // This frame's request: the commands and their version.
  const ImDrawList* commands = nullptr;
  uint64_t version = 0;
};

// The frame's lower part, kept while it stays the same (see RenderImGui).
struct LowerLayer {
  Target target;
  bool drawn = false;
  std::vector<uint8_t> shown;    // what the picture was drawn from
  std::vector<uint8_t> request;  // this frame's, to compare with it
};

// The last frame drawn, kept to draw the next one from (see DrawKeptFrame).
struct KeptFrame {
  Target target;
  bool drawn = false;
  std::array<uint64_t, 5> state{};     // what else its pixels depend on
  std::vector<FrameTriangle> shown;    // what it was drawn from
  std::vector<FrameTriangle> request;  // this frame's, to compare with it
  std::vector<PixelRect> damage;
  // Views of the frame's lists with only the triangles of the damage.
  std::vector<std::unique_ptr<ImDrawList>> views;
};

// OpenGL 3's framebuffer calls, looked up once the context exists.
struct FramebufferCalls {
  void (*gen)(GLsizei, GLuint*) = nullptr;
  void (*remove)(GLsizei, const GLuint*) = nullptr;
  void (*bind)(GLenum, GLuint) = nullptr;
  void (*attach)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  GLenum (*status)(GLenum) = nullptr;
  void (*blit)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
               GLenum) = nullptr;
  // Set when a framebuffer can be kept in the window's orientation, rows
  // from the top: the rasteriser then draws into it exactly as into the
  // window, to the last bit of every blend.
  void (*parameter)(GLenum, GLenum, GLint) = nullptr;
  bool Available() const { return gen && remove && bind && attach && status && blit; }
};

constexpr GLenum kFramebuffer = 0x8D40;       // GL_FRAMEBUFFER
constexpr GLenum kReadFramebuffer = 0x8CA8;   // GL_READ_FRAMEBUFFER
constexpr GLenum kDrawFramebuffer = 0x8CA9;   // GL_DRAW_FRAMEBUFFER
constexpr GLenum kColourAttachment = 0x8CE0;  // GL_COLOR_ATTACHMENT0
constexpr GLenum kFramebufferComplete = 0x8CD5;
constexpr GLenum kFramebufferFlipY = 0x8BBB;  // GL_FRAMEBUFFER_FLIP_Y_MESA
constexpr GLenum kExtensionCount = 0x821D;    // GL_NUM_EXTENSIONS

struct PresenterState {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  const char* glsl = nullptr;
  bool presenting = false;  // the "swap chain": the window's drawing is set up
  int width = 0;
  int height = 0;
  PresentWatch watch;
  FramebufferCalls framebuffers;
  WindowLayer layer;
  LowerLayer lower;
  KeptFrame kept;
  // The frame's clear, done when the frame is drawn.
  bool clear_pending = false;
  uint32_t clear_colour = 0;
  // Counts every change of a texture (made, released, the fonts uploaded
  // again): a texture name can come back with other pixels.
  uint64_t texture_generation = 0;
  // Partial views of draw lists (see DrawPart), and the lists of a part.
  ImDrawList views[2] = {ImDrawList(nullptr), ImDrawList(nullptr)};
  std::vector<ImDrawList*> part_lists;
  int64_t pixels_drawn = 0;  // of the last frame drawn with ImGui
};

PresenterState g_presenter;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Format(const char* format, double a) {
  char text[160];
  std::snprintf(text, sizeof(text), format, a);
  return text;
}

// The error of the last present, and whether the context is lost.
uint32_t PresentResult(bool& lost, uint32_t& reason) {
  using ResetStatus = GLenum (*)();
  static const auto reset_status =
      reinterpret_cast<ResetStatus>(SDL_GL_GetProcAddress("glGetGraphicsResetStatus"));
  uint32_t result = 0;
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    if (result == 0) result = error;
    if (error == kContextLost) break;  // the error repeats while lost
  }
  reason = reset_status != nullptr ? reset_status() : 0;
  lost = result == kContextLost || reason != 0;
  if (lost && result == 0) result = kContextLost;
  return result;
}

template <typename F>
void LookUp(F& call, const char* name) {
  call = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

void LookUpFramebufferCalls(FramebufferCalls& calls) {
  LookUp(calls.gen, "glGenFramebuffers");
  LookUp(calls.remove, "glDeleteFramebuffers");
  LookUp(calls.bind, "glBindFramebuffer");
  LookUp(calls.attach, "glFramebufferTexture2D");
  LookUp(calls.status, "glCheckFramebufferStatus");
  LookUp(calls.blit, "glBlitFramebuffer");
  using ExtensionName = const GLubyte* (*)(GLenum, GLuint);
  ExtensionName name = nullptr;
  LookUp(name, "glGetStringi");
  GLint count = 0;
  glGetIntegerv(kExtensionCount, &count);
  bool flip_y = false;
  for (GLint i = 0; name != nullptr && i < count && !flip_y; ++i) {
    const auto* extension =
        reinterpret_cast<const char*>(name(GL_EXTENSIONS, static_cast<GLuint>(i)));
    flip_y = extension != nullptr && std::strcmp(extension, "GL_MESA_framebuffer_flip_y") == 0;
  }
  if (flip_y) LookUp(calls.parameter, "glFramebufferParameteri");
}

// FNV-1a over bytes, continuing from `hash`.
uint64_t HashBytes(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

// What the layer's picture depends on: the commands, their textures'
// version, the window's size and the clear colour.
uint64_t LayerKey(const ImDrawList& commands, uint64_t version, int width, int height,
                  uint32_t colour) {
  uint64_t hash = 0xcbf29ce484222325ull;
  hash = HashBytes(hash, commands.VtxBuffer.Data,
                   static_cast<size_t>(commands.VtxBuffer.Size) * sizeof(ImDrawVert));
  hash = HashBytes(hash, commands.IdxBuffer.Data,
                   static_cast<size_t>(commands.IdxBuffer.Size) * sizeof(ImDrawIdx));
  for (const ImDrawCmd& cmd : commands.CmdBuffer) {
    hash = HashBytes(hash, &cmd.ClipRect, sizeof(cmd.ClipRect));
    hash = HashBytes(hash, &cmd.TextureId, sizeof(cmd.TextureId));
    hash = HashBytes(hash, &cmd.ElemCount, sizeof(cmd.ElemCount));
    hash = HashBytes(hash, &cmd.IdxOffset, sizeof(cmd.IdxOffset));
  }
  const uint64_t rest[] = {version, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                           colour};
  return HashBytes(hash, rest, sizeof(rest)) | 1;  // never 0, which means none
}

void ReleaseTarget(PresenterState& p, Target& target) {
  if (p.context != nullptr && p.framebuffers.Available()) {
    if (target.framebuffer != 0) p.framebuffers.remove(1, &target.framebuffer);
    if (target.texture != 0) glDeleteTextures(1, &target.texture);
  }
  target = Target{};
}

void ReleaseLayers(PresenterState& p) {
  ReleaseTarget(p, p.layer.target);
  ReleaseTarget(p, p.lower.target);
  ReleaseTarget(p, p.kept.target);
  p.layer = WindowLayer{};
  p.lower.drawn = false;
  p.lower.shown.clear();
  p.kept.drawn = false;
  p.kept.shown.clear();
}

// Gives `target` a texture of the window's size; false when the driver
// cannot make one.
bool SizeTarget(PresenterState& p, Target& target) {
  if (target.framebuffer != 0 && target.width == p.width && target.height == p.height) return true;
  ReleaseTarget(p, target);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &target.texture);
  glBindTexture(GL_TEXTURE_2D, target.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p.width, p.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  p.framebuffers.gen(1, &target.framebuffer);
  p.framebuffers.bind(kFramebuffer, target.framebuffer);
  p.framebuffers.attach(kFramebuffer, kColourAttachment, GL_TEXTURE_2D, target.texture, 0);
  if (p.framebuffers.parameter != nullptr)
    p.framebuffers.parameter(kFramebuffer, kFramebufferFlipY, GL_TRUE);
  const bool complete = p.framebuffers.status(kFramebuffer) == kFramebufferComplete;
  p.framebuffers.bind(kFramebuffer, 0);
  if (!complete || glGetError() != GL_NO_ERROR) {
    ReleaseTarget(p, target);
    return false;
  }
  target.width = p.width;
  target.height = p.height;
  return true;
}

// Copies the whole of `target` into the framebuffer `into`.
void CopyTarget(PresenterState& p, const Target& target, GLuint into) {
  p.framebuffers.bind(kReadFramebuffer, target.framebuffer);
  p.framebuffers.bind(kDrawFramebuffer, into);
  p.framebuffers.blit(0, 0, p.width, p.height, 0, 0, p.width, p.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  p.framebuffers.bind(kFramebuffer, into);
}

void ClearTo(uint32_t colour) {
  glClearColor(static_cast<float>(colour & 0xff) / 255.0f,
               static_cast<float>((colour >> 8) & 0xff) / 255.0f,
               static_cast<float>((colour >> 16) & 0xff) / 255.0f,
               static_cast<float>(colour >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Draws the requested commands over the clear colour into the layer, as
// ImGui's renderer draws them into the window.
void DrawLayer(PresenterState& p, const ImDrawList& commands, uint32_t colour) {
  ImDrawList* lists[] = {const_cast<ImDrawList*>(&commands)};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.TotalVtxCount = commands.VtxBuffer.Size;
  data.TotalIdxCount = commands.IdxBuffer.Size;
  data.DisplayPos = ImVec2(0, 0);
  data.DisplaySize = ImVec2(static_cast<float>(p.width), static_cast<float>(p.height));
  data.FramebufferScale = ImVec2(1, 1);
  p.framebuffers.bind(kFramebuffer, p.layer.target.framebuffer);
  glViewport(0, 0, p.width, p.height);
  ClearTo(colour);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  p.framebuffers.bind(kFramebuffer, 0);
}

// The key of the window layer this frame asked for; 0 when it asked for none.
uint64_t RequestedLayerKey(const PresenterState& p, uint32_t colour) {
  const WindowLayer& layer = p.layer;
  if (layer.commands == nullptr) return 0;
  return LayerKey(*layer.commands, layer.version, p.width, p.height, colour);
}

// The frame's start, in the framebuffer `into`, from the layer the frame
// asked for; false when there is none to use.
bool CopyLayer(PresenterState& p, uint32_t colour, GLuint into) {
  const uint64_t key = RequestedLayerKey(p, colour);
  WindowLayer& layer = p.layer;
  const ImDrawList* commands = layer.commands;
  layer.commands = nullptr;
  if (commands == nullptr || !p.framebuffers.Available()) return false;
  if (key != layer.key) {
    if (!SizeTarget(p, layer.target)) return false;
    DrawLayer(p, *commands, colour);
    layer.key = key;
  }
  CopyTarget(p, layer.target, into);
  return true;
}

// Starts a frame in the framebuffer `into`: the window layer, or the clear.
void StartFrame(PresenterState& p, uint32_t colour, GLuint into) {
  if (CopyLayer(p, colour, into)) return;
  if (into != 0) p.framebuffers.bind(kFramebuffer, into);
  glViewport(0, 0, p.width, p.height);
  ClearTo(colour);
}

// Does the clear that Clear asked for, when not done yet.
void DoPendingClear(PresenterState& p) {
  if (!p.clear_pending) return;
  p.clear_pending = false;
  StartFrame(p, p.clear_colour, 0);
}

// [SECTION] The frame's lower part

void Append(std::vector<uint8_t>& bytes, const void* data, size_t size) {
  const auto* from = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), from, from + size);
}

// The commands of a list from `from` up to `to` (of that list; where they
// are of other lists, the list's start or end).
struct ListRange {
  FrameSplit lo;
  FrameSplit hi;
};

ListRange RangeOfList(const ImDrawList& list, int l, FrameSplit from, FrameSplit to) {
  ListRange range{FrameSplit{l, 0, 0}, FrameSplit{l, list.CmdBuffer.Size, 0}};
  if (l == from.list) range.lo = from;
  if (l == to.list) range.hi = to;
  return range;
}

bool IsWholeList(const ImDrawList& list, const ListRange& range) {
  return range.lo.command == 0 && range.lo.elements == 0 && range.hi.command >= list.CmdBuffer.Size;
}

// Command `c` of a list, as far as it lies in `range`: its elements there
// (a callback counts as one); nothing when it has none there.
std::optional<ImDrawCmd> CommandPart(const ImDrawCmd& cmd, int c, const ListRange& range) {
  if (c < range.lo.command || c > range.hi.command) return std::nullopt;
  const unsigned int count = cmd.UserCallback != nullptr ? 1 : cmd.ElemCount;
  const unsigned int start = c == range.lo.command ? std::min(range.lo.elements, count) : 0;
  const unsigned int end = c == range.hi.command ? std::min(range.hi.elements, count) : count;
  if (end <= start) return std::nullopt;
  ImDrawCmd part = cmd;
  if (cmd.UserCallback == nullptr) {
    part.IdxOffset = cmd.IdxOffset + start;
    part.ElemCount = end - start;
  }
  return part;
}

// The bytes the lower part's picture is drawn from: the commands up to the
// split with the indices and vertices they use, and what else changes the
// picture.
void DescribeLowerPart(const PresenterState& p, const ImDrawData& frame, FrameSplit split,
                       uint32_t colour, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const uint64_t head[] = {static_cast<uint64_t>(p.width),
                           static_cast<uint64_t>(p.height),
                           colour,
                           p.texture_generation,
                           RequestedLayerKey(p, colour),
                           static_cast<uint64_t>(split.list),
                           static_cast<uint64_t>(split.command),
                           split.elements};
  Append(bytes, head, sizeof(head));
  Append(bytes, &frame.DisplayPos, sizeof(frame.DisplayPos));
  Append(bytes, &frame.FramebufferScale, sizeof(frame.FramebufferScale));
  for (int l = 0; l <= split.list && l < frame.CmdListsCount; ++l) {
    const ImDrawList& list = *frame.CmdLists[l];
    const ListRange range = RangeOfList(list, l, FrameSplit{}, split);
    unsigned int vertices = 0;  // past the last vertex the part uses
    for (int c = 0; c < list.CmdBuffer.Size; ++c) {
      const std::optional<ImDrawCmd> part = CommandPart(list.CmdBuffer[c], c, range);
      if (!part) continue;
      const uint64_t header[] = {reinterpret_cast<uintptr_t>(part->TextureId),
                                 part->VtxOffset,
                                 part->IdxOffset,
                                 part->ElemCount,
                                 reinterpret_cast<uintptr_t>(part->UserCallback),
                                 reinterpret_cast<uintptr_t>(part->UserCallbackData)};
      Append(bytes, header, sizeof(header));
      Append(bytes, &part->ClipRect, sizeof(part->ClipRect));
      if (part->UserCallback != nullptr) continue;
      const unsigned int end = std::min(part->IdxOffset + part->ElemCount,
                                        static_cast<unsigned int>(list.IdxBuffer.Size));
      if (part->IdxOffset >= end) continue;
      Append(bytes, list.IdxBuffer.Data + part->IdxOffset,
             (end - part->IdxOffset) * sizeof(ImDrawIdx));
      for (unsigned int i = part->IdxOffset; i < end; ++i)
        vertices = std::max(vertices, part->VtxOffset + list.IdxBuffer.Data[i] + 1);
    }
    vertices = std::min(vertices, static_cast<unsigned int>(list.VtxBuffer.Size));
    Append(bytes, list.VtxBuffer.Data, vertices * sizeof(ImDrawVert));
  }
}

// Draws `lists` as the frame would be drawn (its display position, size and
// scale); `data` holds the lists' vertex and index counts.
void RenderLists(ImDrawData& data, std::vector<ImDrawList*>& lists, const ImDrawData& frame) {
  data.Valid = true;
  data.CmdLists = lists.data();
  data.CmdListsCount = static_cast<int>(lists.size());
  data.DisplayPos = frame.DisplayPos;
  data.DisplaySize = frame.DisplaySize;
  data.FramebufferScale = frame.FramebufferScale;
  if (data.CmdListsCount > 0) ImGui_ImplOpenGL3_RenderDrawData(&data);
}

// Draws the frame's commands from `from` up to `to` with ImGui's renderer
// into the bound framebuffer.  A list drawn in part is lent to a view with
// only that part's commands.
void DrawPart(PresenterState& p, const ImDrawData& frame, FrameSplit from, FrameSplit to) {
  std::vector<ImDrawList*>& lists = p.part_lists;
  lists.clear();
  ImDrawList* lent[2] = {nullptr, nullptr};
  int views = 0;
  ImDrawData data;
  const auto before_end = [&](int l) {
    return l < to.list || (l == to.list && (to.command > 0 || to.elements > 0));
  };
  for (int l = from.list; l < frame.CmdListsCount && before_end(l); ++l) {
    ImDrawList* list = frame.CmdLists[l];
    const ListRange range = RangeOfList(*list, l, from, to);
    data.TotalVtxCount += list->VtxBuffer.Size;
    if (IsWholeList(*list, range)) {
      data.TotalIdxCount += list->IdxBuffer.Size;
      lists.push_back(list);
      continue;
    }
    ImDrawList& view = p.views[views];
    view.CmdBuffer.resize(0);
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const std::optional<ImDrawCmd> part = CommandPart(list->CmdBuffer[c], c, range);
      if (!part) continue;
      view.CmdBuffer.push_back(*part);
      if (part->UserCallback == nullptr) data.TotalIdxCount += static_cast<int>(part->ElemCount);
    }
    view.Flags = list->Flags;
    view.VtxBuffer.swap(list->VtxBuffer);
    view.IdxBuffer.swap(list->IdxBuffer);
    lent[views++] = list;
    lists.push_back(&view);
  }
  RenderLists(data, lists, frame);
  for (int v = 0; v < views; ++v) {
    p.views[v].VtxBuffer.swap(lent[v]->VtxBuffer);
    p.views[v].IdxBuffer.swap(lent[v]->IdxBuffer);
  }
}

// Draws the frame into the framebuffer `into` from the picture of its lower
// part (drawn again when it changed) and the rest over it; false, with
// nothing drawn, when the frame has no lower part to keep or the driver
// cannot keep it.
bool DrawOverLowerPart(PresenterState& p, const ImDrawData& frame, GLuint into) {
  if (!p.framebuffers.Available() || frame.CmdListsCount == 0) return false;
  const std::optional<FrameSplit> split = FindFrameSplit(frame);
  if (!split) return false;
  LowerLayer& lower = p.lower;
  const uint32_t colour = p.clear_colour;
  DescribeLowerPart(p, frame, *split, colour, lower.request);
  const bool same = lower.drawn && lower.target.width == p.width &&
                    lower.target.height == p.height && lower.request == lower.shown;
  if (!same) {
    lower.drawn = false;
    if (!SizeTarget(p, lower.target)) return false;
    StartFrame(p, colour, lower.target.framebuffer);
    p.framebuffers.bind(kFramebuffer, lower.target.framebuffer);
    DrawPart(p, frame, FrameSplit{}, *split);
    lower.shown.swap(lower.request);
    lower.drawn = true;
  } else {
    p.layer.commands = nullptr;  // the window layer is in the picture
  }
  p.clear_pending = false;
  CopyTarget(p, lower.target, into);
  DrawPart(p, frame, *split, FrameSplit{frame.CmdListsCount, 0, 0});
  return true;
}

// Draws the whole frame into the framebuffer `into`.
void DrawWhole(PresenterState& p, const ImDrawData& frame, GLuint into) {
  if (DrawOverLowerPart(p, frame, into)) return;
  p.clear_pending = false;
  StartFrame(p, p.clear_colour, into);
  p.framebuffers.bind(kFramebuffer, into);
  ImGui_ImplOpenGL3_RenderDrawData(const_cast<ImDrawData*>(&frame));
}

// [SECTION] The kept frame

uint64_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// What a frame's pixels depend on besides its triangles.
std::array<uint64_t, 5> KeptState(const PresenterState& p, const ImDrawData& frame) {
  return {static_cast<uint64_t>(p.width) << 32 | static_cast<uint32_t>(p.height), p.clear_colour,
          p.texture_generation, RequestedLayerKey(p, p.clear_colour),
          FloatBits(frame.DisplaySize.x) << 32 | FloatBits(frame.DisplaySize.y)};
}

// Makes sure the window layer the frame asked for is drawn; false when it
// asked for none or it cannot be drawn.
bool PrepareLayer(PresenterState& p) {
  const uint64_t key = RequestedLayerKey(p, p.clear_colour);
  if (key == 0) return false;
  if (key != p.layer.key) {
    if (!SizeTarget(p, p.layer.target)) return false;
    DrawLayer(p, *p.layer.commands, p.clear_colour);
    p.layer.key = key;
  }
  return true;
}

// Sets the damaged pixels of the kept frame back to the frame's start: the
// window layer, or the clear.
void RestartDamage(PresenterState& p, bool layer) {
  const KeptFrame& kept = p.kept;
  p.framebuffers.bind(kFramebuffer, kept.target.framebuffer);
  glViewport(0, 0, p.width, p.height);
  glEnable(GL_SCISSOR_TEST);
  for (const PixelRect& r : kept.damage) {
    const int bottom = p.height - r.y1, top = p.height - r.y0;  // rows from the bottom
    glScissor(r.x0, bottom, r.x1 - r.x0, r.y1 - r.y0);
    if (layer) {
      p.framebuffers.bind(kReadFramebuffer, p.layer.target.framebuffer);
      p.framebuffers.bind(kDrawFramebuffer, kept.target.framebuffer);
      p.framebuffers.blit(r.x0, bottom, r.x1, top, r.x0, bottom, r.x1, top, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    } else {
      ClearTo(p.clear_colour);
    }
  }
  glDisable(GL_SCISSOR_TEST);
  p.framebuffers.bind(kFramebuffer, kept.target.framebuffer);
}

// Adds to `view` the triangles of one command (`first` to `last` of the
// frame's) that can set a pixel of the damage, each rectangle of it as a
// command of its own clipped to it.
void AddDamagedCommand(const ImDrawList& list, const FrameTriangle* first,
                       const FrameTriangle* last, const std::vector<PixelRect>& damage,
                       ImDrawList& view) {
  const ImDrawCmd& cmd = list.CmdBuffer[first->command];
  for (const PixelRect& r : damage) {
    const PixelRect clip = Intersect(first->scissor, r);
    if (clip.Empty()) continue;
    const auto start = static_cast<unsigned int>(view.IdxBuffer.Size);
    for (const FrameTriangle* t = first; t != last; ++t) {
      if (Intersect(t->bounds, r).Empty()) continue;
      const ImDrawIdx* idx = list.IdxBuffer.Data + t->index;
      view.IdxBuffer.push_back(idx[0]);
      view.IdxBuffer.push_back(idx[1]);
      view.IdxBuffer.push_back(idx[2]);
    }
    const auto count = static_cast<unsigned int>(view.IdxBuffer.Size) - start;
    if (count == 0) continue;
    ImDrawCmd part = cmd;
    part.ClipRect = ImVec4(static_cast<float>(clip.x0), static_cast<float>(clip.y0),
                           static_cast<float>(clip.x1), static_cast<float>(clip.y1));
    part.IdxOffset = start;
    part.ElemCount = count;
    view.CmdBuffer.push_back(part);
  }
}

// Draws into the kept frame the frame's triangles that can set a pixel of
// the damage, clipped to it, over the frame's start there.
void DrawDamage(PresenterState& p, const ImDrawData& frame, bool layer) {
  KeptFrame& kept = p.kept;
  RestartDamage(p, layer);
  while (kept.views.size() < static_cast<size_t>(frame.CmdListsCount))
    kept.views.push_back(std::make_unique<ImDrawList>(nullptr));
  for (int l = 0; l < frame.CmdListsCount; ++l) {
    kept.views[static_cast<size_t>(l)]->CmdBuffer.resize(0);
    kept.views[static_cast<size_t>(l)]->IdxBuffer.resize(0);
  }
  const std::vector<FrameTriangle>& triangles = kept.request;
  for (size_t i = 0; i < triangles.size();) {
    size_t end = i + 1;
    while (end < triangles.size() && triangles[end].list == triangles[i].list &&
           triangles[end].command == triangles[i].command)
      ++end;
    const auto l = static_cast<size_t>(triangles[i].list);
    AddDamagedCommand(*frame.CmdLists[l], &triangles[i], triangles.data() + end, kept.damage,
                      *kept.views[l]);
    i = end;
  }
  std::vector<ImDrawList*>& lists = p.part_lists;
  lists.clear();
  ImDrawData data;
  for (int l = 0; l < frame.CmdListsCount; ++l) {
    ImDrawList& view = *kept.views[static_cast<size_t>(l)];
    if (view.CmdBuffer.Size == 0) continue;
    view.Flags = frame.CmdLists[l]->Flags;
    view.VtxBuffer.swap(frame.CmdLists[l]->VtxBuffer);
    data.TotalVtxCount += view.VtxBuffer.Size;
    data.TotalIdxCount += view.IdxBuffer.Size;
    lists.push_back(&view);
  }
  RenderLists(data, lists, frame);
  for (int l = 0; l < frame.CmdListsCount; ++l) {
    ImDrawList& view = *kept.views[static_cast<size_t>(l)];
    if (view.CmdBuffer.Size > 0) view.VtxBuffer.swap(frame.CmdLists[l]->VtxBuffer);
  }
}

// Draws the frame into the window from the last frame drawn: in the
// kept picture, only where the frame's triangles differ from the last
// one's (its damage), over the frame's start there, and whole when the
// damage is large or anything else changed; then the picture is copied in.
// Each pixel is set as drawing the frame whole sets it: outside the damage
// the same triangles set it in the same order.  False, with nothing
// drawn, when the frame cannot be followed or the driver cannot keep it in
// the window's orientation.
bool DrawKeptFrame(PresenterState& p, const ImDrawData& frame) {
  KeptFrame& kept = p.kept;
  if (!p.framebuffers.Available() || p.framebuffers.parameter == nullptr ||
      static_cast<int>(frame.DisplaySize.x) != p.width ||
      static_cast<int>(frame.DisplaySize.y) != p.height ||
      !ListFrameTriangles(frame, kept.request) || kept.request.empty()) {
    kept.drawn = false;  // a frame that draws nothing is only cleared
    return false;
  }
  const std::array<uint64_t, 5> state = KeptState(p, frame);
  bool partial = kept.drawn && kept.target.width == p.width && kept.target.height == p.height &&
                 state == kept.state;
  if (!SizeTarget(p, kept.target)) {
    kept.drawn = false;
    return false;
  }
  const bool layer = PrepareLayer(p);
  if (partial && (layer || state[3] == 0)) {
    FindFrameDamage(kept.shown, kept.request, kept.damage);
    int64_t area = 0;
    for (const PixelRect& r : kept.damage)
      area += r.Area();
    partial = area * 2 <= int64_t{p.width} * p.height;
  } else {
    partial = false;
  }
  kept.drawn = false;
  if (partial) {
    p.clear_pending = false;
    if (!kept.damage.empty()) DrawDamage(p, frame, layer);
    p.pixels_drawn = 0;
    for (const PixelRect& r : kept.damage)
      p.pixels_drawn += r.Area();
  } else {
    DrawWhole(p, frame, kept.target.framebuffer);
    p.pixels_drawn = int64_t{p.width} * p.height;
  }
  p.layer.commands = nullptr;
  kept.shown.swap(kept.request);
  kept.state = state;
  kept.drawn = true;
  CopyTarget(p, kept.target, 0);
  return true;
}

}  // namespace

PresentNotes NotePresent(PresentWatch& watch, int64_t now_ns, double duration_ms, uint32_t result,
                         bool lost, uint32_t lost_reason) {
  PresentNotes notes;
  if (duration_ms >= 500.0 && now_ns - watch.last_slow_remake_ns > 5000 * kMillisecond) {
    watch.last_slow_remake_ns = now_ns;
    notes.remake_reason = Format("a Present took %.0f ms", duration_ms);
  }
  if (duration_ms > 100.0) {
    ++watch.slow_count;
    watch.longest_ms = std::max(watch.longest_ms, duration_ms);
    if (now_ns - watch.last_report_ns > 1000 * kMillisecond) {
      char line[200];
      std::snprintf(line, sizeof(line),
                    "OpenGL: Present took %.0f ms (%u over 100 ms since the last line, the "
                    "longest %.0f ms)",
                    duration_ms, watch.slow_count, watch.longest_ms);
      notes.slow_line = line;
      watch.slow_count = 0;
      watch.longest_ms = 0.0;
      watch.last_report_ns = now_ns;
    }
  }
  if (result != watch.last_result) {
    watch.last_result = result;
    char line[120];
    if (lost) {
      std::snprintf(line, sizeof(line),
                    "OpenGL: Present 0x%08X, the device is lost (reason 0x%08X)", result,
                    lost_reason);
    } else {
      std::snprintf(line, sizeof(line), "OpenGL: Present 0x%08X", result);
    }
    notes.result_line = line;
  }
  return notes;
}

// [SECTION] Presenter

bool Presenter::Create(SDL_Window* window) {
  SDL_GLContext context = nullptr;
  const char* glsl = nullptr;
  for (const ContextVersion& version : kContextVersions) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, version.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, version.minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, version.profile);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    context = SDL_GL_CreateContext(window);
    if (context != nullptr) {
      glsl = version.glsl;
      break;
    }
  }
  if (context == nullptr) {
    LogLine("OpenGL: no context (%s)", SDL_GetError());
    return false;
  }
  LogLine("OpenGL: %s, version %s", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
          reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  g_presenter.window = window;
  g_presenter.context = context;
  g_presenter.glsl = glsl;
  LookUpFramebufferCalls(g_presenter.framebuffers);
  if (!CreateSwapChain()) {
    Release();
    return false;
  }
  return true;
}

bool Presenter::CreateSwapChain() {
  if (SDL_GL_MakeCurrent(g_presenter.window, g_presenter.context) != 0) {
    LogLine("OpenGL: no swap chain (%s)", SDL_GetError());
    return false;
  }
  // Vertical sync when the driver has it; without, frames are simply not
  // held back.
  if (SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
  SDL_GL_GetDrawableSize(g_presenter.window, &g_presenter.width, &g_presenter.height);
  g_presenter.presenting = true;
  return true;
}

void Presenter::Release() {
  g_presenter.presenting = false;
  g_presenter.clear_pending = false;
  ReleaseLayers(g_presenter);
  if (g_presenter.context != nullptr) SDL_GL_DeleteContext(g_presenter.context);
  g_presenter.context = nullptr;
  g_presenter.window = nullptr;
}

void Presenter::RecreateSwapChain(const char* reason) {
  if (g_presenter.context == nullptr || g_presenter.window == nullptr) return;
  g_presenter.presenting = false;
  glFinish();
  SDL_GL_MakeCurrent(g_presenter.window, nullptr);
  if (CreateSwapChain()) {
    LogLine("OpenGL: the swap chain made again (%s)", reason);
  } else {
    LogLine("OpenGL: the swap chain could not be made again (%s)", reason);
  }
}

SDL_GLContext Presenter::Context() {
  return g_presenter.context;
}
SDL_Window* Presenter::Window() {
  return g_presenter.window;
}

void Presenter::Resize(int width, int height) {
  if (width < 1 || height < 1 || !g_presenter.presenting) return;
  g_presenter.width = width;
  g_presenter.height = height;
  glViewport(0, 0, width, height);
}

void Presenter::Clear(uint32_t colour) {
  if (!g_presenter.presenting) return;
  g_presenter.clear_pending = true;
  g_presenter.clear_colour = colour;
}

void Presenter::Present() {
  if (!g_presenter.presenting) return;
  DoPendingClear(g_presenter);
  const int64_t start = NowNs();
  SDL_GL_SwapWindow(g_presenter.window);
  const int64_t end = NowNs();
  bool lost = false;
  uint32_t reason = 0;
  const uint32_t result = PresentResult(lost, reason);
  const PresentNotes notes = NotePresent(
      g_presenter.watch, end, static_cast<double>(end - start) / 1e6, result, lost, reason);
  if (notes.remake_reason) RecreateSwapChain(notes.remake_reason->c_str());
  if (notes.slow_line) LogLine("%s", notes.slow_line->c_str());
  if (notes.result_line) LogLine("%s", notes.result_line->c_str());
}

std::optional<std::vector<uint8_t>> Presenter::ReadFrame(int& width, int& height) {
  if (!g_presenter.presenting || g_presenter.width < 1 || g_presenter.height < 1) {
    return std::nullopt;
  }
  DoPendingClear(g_presenter);
  width = g_presenter.width;
  height = g_presenter.height;
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bottom_up(row * static_cast<size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  if (glGetError() != GL_NO_ERROR) return std::nullopt;
  std::vector<uint8_t> rows(bottom_up.size());
  for (int y = 0; y < height; ++y) {
    std::memcpy(rows.data() + row * static_cast<size_t>(y),
                bottom_up.data() + row * static_cast<size_t>(height - 1 - y), row);
  }
  return rows;
}

// [SECTION] Dear ImGui on the presenter

bool Presenter::InitImGui() {
  if (g_presenter.context == nullptr) return false;
  if (!ImGuiSdlInit(g_presenter.window)) return false;
  if (!ImGui_ImplOpenGL3_Init(g_presenter.glsl)) {
    ImGuiSdlShutdown();
    return false;
  }
  return true;
}

void Presenter::ShutdownImGui() {
  ImGui_ImplOpenGL3_Shutdown();
  ImGuiSdlShutdown();
}

void Presenter::NewImGuiFrame() {
  if (BakeRequestedFonts()) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ++g_presenter.texture_generation;
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiSdlNewFrame();
  ImGui::NewFrame();
}

void Presenter::RenderImGui() {
  ImGui::Render();
  if (!g_presenter.presenting) return;
  const ImDrawData& frame = *ImGui::GetDrawData();
  if (g_presenter.clear_pending && DrawKeptFrame(g_presenter, frame)) return;
  g_presenter.pixels_drawn = int64_t{g_presenter.width} * g_presenter.height;
  if (g_presenter.clear_pending && DrawOverLowerPart(g_presenter, frame, 0)) return;
  DoPendingClear(g_presenter);
  ImGui_ImplOpenGL3_RenderDrawData(const_cast<ImDrawData*>(&frame));
}

int64_t Presenter::PixelsDrawn() {
  return g_presenter.pixels_drawn;
}

// [SECTION] Window layer

void Presenter::UseWindowLayer(const ImDrawList& commands, uint64_t version) {
  g_presenter.layer.commands = &commands;
  g_presenter.layer.version = version;
}

bool Presenter::WindowLayerAvailable() {
  return g_presenter.presenting && g_presenter.framebuffers.Available();
}

// [SECTION] UI textures

UiTexture CreateTexture(const uint8_t* rgba, int width, int height) {
  if (width < 1 || height < 1 || rgba == nullptr || g_presenter.context == nullptr) {
    return nullptr;
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  const bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  ++g_presenter.texture_generation;
  if (failed) {
    glDeleteTextures(1, &texture);
    return nullptr;
  }
  return reinterpret_cast<UiTexture>(static_cast<intptr_t>(texture));
}

void ReleaseTexture(UiTexture texture) {
  if (texture == nullptr || g_presenter.context == nullptr) return;
  const auto name = static_cast<GLuint>(reinterpret_cast<intptr_t>(texture));
  glDeleteTextures(1, &name);
  ++g_presenter.texture_generation;
}

}  // namespace launcher
