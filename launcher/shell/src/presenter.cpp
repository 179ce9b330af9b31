#include "launcher/shell/presenter.h"

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstring>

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

// The window's full-size bottom layer, drawn once (see UseWindowLayer).
struct WindowLayer {
  GLuint framebuffer = 0;
  GLuint texture = 0;
  int width = 0;
  int height = 0;
  uint64_t key = 0;  // of the picture it holds; 0 for none
  // This frame's request: the commands and their version.
  const ImDrawList* commands = nullptr;
  uint64_t version = 0;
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
  bool Available() const { return gen && remove && bind && attach && status && blit; }
};

constexpr GLenum kFramebuffer = 0x8D40;       // GL_FRAMEBUFFER
constexpr GLenum kReadFramebuffer = 0x8CA8;   // GL_READ_FRAMEBUFFER
constexpr GLenum kDrawFramebuffer = 0x8CA9;   // GL_DRAW_FRAMEBUFFER
constexpr GLenum kColourAttachment = 0x8CE0;  // GL_COLOR_ATTACHMENT0
constexpr GLenum kFramebufferComplete = 0x8CD5;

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

void ReleaseLayer(PresenterState& p) {
  if (p.context != nullptr && p.framebuffers.Available()) {
    if (p.layer.framebuffer != 0) p.framebuffers.remove(1, &p.layer.framebuffer);
    if (p.layer.texture != 0) glDeleteTextures(1, &p.layer.texture);
  }
  p.layer = WindowLayer{};
}

// A framebuffer with a texture of the window's size; false when the driver
// cannot make one.
bool SizeLayer(PresenterState& p) {
  WindowLayer& layer = p.layer;
  if (layer.framebuffer != 0 && layer.width == p.width && layer.height == p.height) return true;
  ReleaseLayer(p);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &layer.texture);
  glBindTexture(GL_TEXTURE_2D, layer.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p.width, p.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  p.framebuffers.gen(1, &layer.framebuffer);
  p.framebuffers.bind(kFramebuffer, layer.framebuffer);
  p.framebuffers.attach(kFramebuffer, kColourAttachment, GL_TEXTURE_2D, layer.texture, 0);
  const bool complete = p.framebuffers.status(kFramebuffer) == kFramebufferComplete;
  p.framebuffers.bind(kFramebuffer, 0);
  if (!complete || glGetError() != GL_NO_ERROR) {
    ReleaseLayer(p);
    return false;
  }
  layer.width = p.width;
  layer.height = p.height;
  return true;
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
  p.framebuffers.bind(kFramebuffer, p.layer.framebuffer);
  glViewport(0, 0, p.width, p.height);
  ClearTo(colour);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  p.framebuffers.bind(kFramebuffer, 0);
}

// The frame's start from the layer the frame asked for; false when there
// is none to use.
bool CopyLayer(PresenterState& p, uint32_t colour) {
  WindowLayer& layer = p.layer;
  const ImDrawList* commands = layer.commands;
  layer.commands = nullptr;
  if (commands == nullptr || !p.framebuffers.Available()) return false;
  const uint64_t key = LayerKey(*commands, layer.version, p.width, p.height, colour);
  if (key != layer.key) {
    if (!SizeLayer(p)) return false;
    DrawLayer(p, *commands, colour);
    layer.key = key;
  }
  p.framebuffers.bind(kReadFramebuffer, layer.framebuffer);
  p.framebuffers.bind(kDrawFramebuffer, 0);
  p.framebuffers.blit(0, 0, p.width, p.height, 0, 0, p.width, p.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  p.framebuffers.bind(kFramebuffer, 0);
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
  ReleaseLayer(g_presenter);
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
  if (CopyLayer(g_presenter, colour)) return;
  glViewport(0, 0, g_presenter.width, g_presenter.height);
  ClearTo(colour);
}

void Presenter::Present() {
  if (!g_presenter.presenting) return;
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
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiSdlNewFrame();
  ImGui::NewFrame();
}

void Presenter::RenderImGui() {
  ImGui::Render();
  if (g_presenter.presenting) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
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
}

}  // namespace launcher
