// Frames per second on one window: a bare clear-and-present loop on the
// device layer (what this machine can present at all), then the renderer
// executing the stand-in title's frame without its draws (clear, resolve,
// present through the display gamma, frame end), and both side by side in
// one benchmark.  Needs a display and a Vulkan device.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "blit/blitter.h"
#include "cindral/options.h"
#include "cindral/profile.h"
#include "duv/app_context.h"
#include "duv/window.h"
#include "fake_graphics_system.h"
#include "gfx/swap_chain.h"
#include "glsl/glsl.h"
#include "guest_layout.h"
#include "image.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"
#include "startup/startup.h"
#include "test_files.h"

namespace {

using cindral::Command;
using cindral::CommandKind;

// Measures frame rates in three settings: bare loops on the device layer, renderer commands
// executed in this process, and the game program started as a child process. The in-process
// benchmarks share one window, opened on first use; the bare ones make a device and swap chain of
// their own and give them up at the end, while the renderer is started once and stays until main
// releases it. Comparisons run both sides in the same iteration and report their ratio. Rates are
// taken with the GPU idle at the end, and program timings subtract a short run from a long one to
// cancel start and exit.
struct Shared {
  // Members are destroyed in reverse order, so the window goes before the application context it
  // was created from.
  duv::ui::SDLWindowedAppContext app;
  std::unique_ptr<duv::ui::Window> window;
  cindral_test::FakeGraphicsSystem system;
  // Set from the result of Initialize, so after a failed start the next benchmark that needs the
  // renderer tries again.
  bool renderer_started = false;
};

// Built on the first call and destroyed after main returns. What draws into the window has to be
// released earlier, which main does for the renderer.
Shared& Get() {
  static Shared shared;
  return shared;
}

// Later calls return at once with the window already made. Without DISPLAY the application context
// is not even initialized, so a machine without a display skips the benchmarks that need a window.
bool OpenWindow() {
  Shared& s = Get();
  if (s.window) return true;
  if (!std::getenv("DISPLAY") || !s.app.Initialize()) return false;
  s.window = duv::ui::Window::Create(s.app, "cindral renderer bench");
  if (!s.window) return false;
  s.window->SetDesiredLogicalSize(1280, 720);
  return s.window->Open();
}

// The upper bound for the others: one clear and one present per frame. It makes its own device and
// swap chain on the shared window and destroys both before it returns, so the next benchmark can
// make its own there.
void BM_BareClearAndPresent(benchmark::State& state) {
  if (!OpenWindow()) return state.SkipWithError("no display");
  gfx::DeviceCreateInfo info;
  // Asks for a device that can present to a window; the device benchmarks without a window leave
  // this at its default.
  info.surface = true;
  std::string why;
  std::unique_ptr<gfx::Device> device = gfx::Device::Create(info, &why);
  if (!device) return state.SkipWithError("no Vulkan device");
  gfx::NativeWindow native;
  native.sdl = Get().window->sdl_window();
  std::unique_ptr<gfx::SwapChain> chain =
      device->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
  if (!chain) return state.SkipWithError("no swap chain");
  gfx::Context& context = device->ImmediateContext();
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  for (auto _ : state) {
    gfx::TextureView* back = chain->CurrentBackBufferRTV();
    // Without a back buffer the clear is left out but Present is still called, and the iteration
    // counts as a frame.
    if (back) context.ClearRenderTarget(*back, color);
    chain->Present();
  }
  // Frames still queued are finished first, because the swap chain's images must not be in use
  // when it is destroyed below.
  device->IdleGPU();
  // A rate counter divides the number of frames by the measured time; as the benchmark is
  // registered with real time, that is wall-clock time, including waits in Present.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  chain.reset();
}

// The same window with the passes the renderer's frame runs, drawn directly:
// a clear, a copy, a second copy standing for the gamma pass and a filtered
// blit into the back buffer.  The renderer's own cost is what it adds to this.
void BM_BarePassesAndPresent(benchmark::State& state) {
  if (!OpenWindow()) return state.SkipWithError("no display");
  gfx::DeviceCreateInfo info;
  info.surface = true;
  std::string why;
  std::unique_ptr<gfx::Device> device = gfx::Device::Create(info, &why);
  if (!device) return state.SkipWithError("no Vulkan device");
  gfx::NativeWindow native;
  native.sdl = Get().window->sdl_window();
  std::unique_ptr<gfx::SwapChain> chain =
      device->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
  cindral::Blitter blitter;
  if (!chain || !blitter.Initialize(*device)) return state.SkipWithError("no swap chain");
  // One description serves three textures: name and format are changed between the calls, the size
  // and the bind flags carry over. Each texture is drawn into by one step and read by the next,
  // hence both flags.
  gfx::TextureDesc desc;
  desc.width = 1280;
  desc.height = 720;
  desc.format = gfx::TextureFormat::RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  desc.name = "bench scene";
  std::shared_ptr<gfx::Texture> scene = device->CreateTexture(desc);
  desc.name = "bench resolved";
  std::shared_ptr<gfx::Texture> resolved = device->CreateTexture(desc);
  desc.name = "bench corrected";
  // The third texture has 16-bit float channels, so the copy standing for the gamma pass writes
  // eight bytes a pixel instead of four.
  desc.format = gfx::TextureFormat::RGBA16_FLOAT;
  std::shared_ptr<gfx::Texture> corrected = device->CreateTexture(desc);
  gfx::Context& context = device->ImmediateContext();
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  const cindral::BlitRect whole{0, 0, 1280, 720};
  const cindral::BlitOrigin source{0, 0, 1280, 720};
  // Default views are looked up in every frame through these two helpers; the textures keep them,
  // and nothing here has to release them.
  auto rtv = [](gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::RenderTarget); };
  auto srv = [](gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::ShaderResource); };
  for (auto _ : state) {
    context.ClearRenderTarget(*rtv(*scene), color);
    blitter.Blit(context, srv(*scene), cindral::BlitKind::kColor, source, rtv(*resolved), whole,
                 {});
    blitter.Blit(context, srv(*resolved), cindral::BlitKind::kColor, source, rtv(*corrected), whole,
                 {});
    // The back buffer is cleared and drawn when there is one; the passes before it run either way,
    // so a frame without it still costs most of the work.
    if (gfx::TextureView* back = chain->CurrentBackBufferRTV()) {
      const float black[4] = {0, 0, 0, 1};
      context.ClearRenderTarget(*back, black);
      blitter.Blit(context, srv(*corrected), cindral::BlitKind::kFilteredCopy, source, back, whole,
                   {});
    }
    chain->Present();
  }
  device->IdleGPU();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  chain.reset();
}

// [SECTION] The stand-in title's scene drawn directly
// The same geometry as the title's (its own vertex data), drawn with the
// same passes: its own 128 x 128 target cleared, the rectangle drawn and
// the target copied into a texture; the scene cleared (colour and depth)
// and its draws (four triangles, three textured quads, the alpha-tested
// quad, the blend's two quads, the rectangle, the strip's two runs, the two
// depth-tested triangles); then the copy of the scene into the front
// buffer, the pass standing for the gamma ramp and the filtered blit into
// the back buffer, and the present.
namespace image = tamba::image;

// Positions are already in clip space, so they pass through with w = 1 and no matrix is needed.
constexpr const char* kPositionVertexShader = R"(#version 450
layout(location = 0) in vec3 in_position;
void main() { gl_Position = vec4(in_position, 1.0); }
)";
// The one vec4 serves two uses: the texture shader reads its xy as coordinates, the colour shaders
// read it as a colour.
constexpr const char* kAttributeVertexShader = R"(#version 450
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec4 in_attribute;
layout(location = 0) out vec4 v_attribute;
void main() { v_attribute = in_attribute; gl_Position = vec4(in_position, 1.0); }
)";
// The colour is a push constant of 16 bytes at offset 0. The pipelines that use this shader
// declare that range, and Frame sets it before the draws.
constexpr const char* kConstantPixelShader = R"(#version 450
layout(push_constant) uniform Color { vec4 color; } c;
layout(location = 0) out vec4 out_color;
void main() { out_color = c.color; }
)";
// The sampler's name is also the key under which the pipeline declares the variable and the
// binding sets the texture; a rename has to be made in all three places.
constexpr const char* kTexturePixelShader = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D scene_texture;
layout(location = 0) in vec4 v_attribute;
layout(location = 0) out vec4 out_color;
void main() { out_color = texture(scene_texture, v_attribute.xy); }
)";
constexpr const char* kColorPixelShader = R"(#version 450
layout(location = 0) in vec4 v_attribute;
layout(location = 0) out vec4 out_color;
void main() { out_color = v_attribute; }
)";
// The test is written as not greater, so an alpha of exactly 0.5 is discarded, and so is a NaN.
constexpr const char* kAlphaTestPixelShader = R"(#version 450
layout(location = 0) in vec4 v_attribute;
layout(location = 0) out vec4 out_color;
void main() { if (!(v_attribute.a > 0.5)) discard; out_color = v_attribute; }
)";

// Create builds everything once and Frame replays it. Frame does not test the resources, so it may
// be called only after Create returned true; after a false return some members can be filled and
// others still null.
class BareScene {
 public:
  bool Create(gfx::Device& device) {
    device_ = &device;
    const auto shader = [&](gfx::ShaderStage stage, const char* glsl, const char* name) {
      return cindral::CreateGlslShader(device, stage, glsl, name, true);
    };
    position_vs_ = shader(gfx::SHADER_TYPE_VERTEX, kPositionVertexShader, "bench position VS");
    attribute_vs_ = shader(gfx::SHADER_TYPE_VERTEX, kAttributeVertexShader, "bench attribute VS");
    constant_ps_ = shader(gfx::SHADER_TYPE_PIXEL, kConstantPixelShader, "bench constant PS");
    texture_ps_ = shader(gfx::SHADER_TYPE_PIXEL, kTexturePixelShader, "bench texture PS");
    color_ps_ = shader(gfx::SHADER_TYPE_PIXEL, kColorPixelShader, "bench color PS");
    alpha_ps_ = shader(gfx::SHADER_TYPE_PIXEL, kAlphaTestPixelShader, "bench alpha-test PS");
    if (!position_vs_ || !attribute_vs_ || !constant_ps_ || !texture_ps_ || !color_ps_ ||
        !alpha_ps_ || !blitter_.Initialize(device)) {
      return false;
    }
    // Pipelines: by vertex kind, pixel shader, topology, depth and blending.
    const auto pipeline = [&](bool attributes, const gfx::Shader& ps,
                              gfx::PrimitiveTopology topology, bool with_depth, bool depth_test,
                              bool blend, std::optional<gfx::AddressMode> texture_address) {
      // One description per call, filled from the arguments, so the nine pipelines differ in
      // nothing but those and what follows from them. It points at shaders the class owns, which
      // have to exist before the first call.
      gfx::GraphicsPipelineDesc desc;
      desc.name = "bench scene";
      desc.vertex_shader = attributes ? attribute_vs_.get() : position_vs_.get();
      desc.pixel_shader = &ps;
      desc.topology = topology;
      desc.num_render_targets = 1;
      desc.rtv_formats[0] = gfx::TextureFormat::RGBA8_UNORM;
      // The depth format has to match the pass the pipeline draws in, not whether it tests depth.
      // The scene's pass has a depth buffer, so its pipelines name the format even with the test
      // off; the 128 x 128 target's pass has none.
      desc.dsv_format =
          with_depth ? gfx::TextureFormat::D24_UNORM_S8_UINT : gfx::TextureFormat::UNKNOWN;
      desc.cull_mode = gfx::CullMode::None;
      // Test and write go together, so just the last two triangles of the scene touch the depth
      // buffer; what was drawn before them leaves it at its clear value.
      desc.depth_enable = depth_test;
      desc.depth_write = depth_test;
      desc.depth_function = gfx::ComparisonFunction::Less;
      if (blend) {
        // Ordinary alpha blending: with a source alpha of 0.25 the result is a quarter of the new
        // colour and three quarters of the old. The alpha channel uses the same factors.
        desc.blend[0] = {true,
                         gfx::BlendFactor::SrcAlpha,
                         gfx::BlendFactor::InvSrcAlpha,
                         gfx::BlendOperation::Add,
                         gfx::BlendFactor::SrcAlpha,
                         gfx::BlendFactor::InvSrcAlpha,
                         gfx::BlendOperation::Add,
                         gfx::COLOR_MASK_ALL};
      }
      // A bare position is three floats, 12 bytes, tightly packed; Frame multiplies its vertex
      // numbers by the same 12.
      desc.vertex_attributes = {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
      desc.vertex_stride = 12;
      if (attributes) {
        // The attribute follows the position at byte 12, while the stride is the size of the
        // title's own vertex type. A change to that type's layout has to be followed here.
        desc.vertex_attributes.push_back({1, VK_FORMAT_R32G32B32A32_SFLOAT, 12});
        desc.vertex_stride = sizeof(image::SceneVertex);
      } else {
        // Just the pipelines without attributes get the push constant range, as they are the ones
        // with the constant-colour shader; the others take their colour from the vertex or the
        // texture.
        desc.inline_constants = {{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16}};
      }
      if (texture_address) {
        gfx::SamplerDesc point;
        // Point filtering takes one texel unmixed, so the quads keep hard borders between the
        // texture's coloured quarters.
        point.min_filter = point.mag_filter = point.mip_filter = gfx::FilterType::Point;
        point.address_u = point.address_v = point.address_w = *texture_address;
        desc.variables.push_back({"scene_texture", 0, gfx::ResourceKind::SampledTexture,
                                  gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Mutable, point});
      }
      return device.CreateGraphicsPipeline(desc);
    };
    using gfx::PrimitiveTopology;
    // The first is the only one made without a depth format, for the small target. The others draw
    // into the scene and share its colour and depth formats.
    target_constant_ = pipeline(false, *constant_ps_, PrimitiveTopology::TriangleStrip, false,
                                false, false, std::nullopt);
    triangles_ = pipeline(false, *constant_ps_, PrimitiveTopology::TriangleList, true, false, false,
                          std::nullopt);
    strips_ = pipeline(false, *constant_ps_, PrimitiveTopology::TriangleStrip, true, false, false,
                       std::nullopt);
    depth_ = pipeline(false, *constant_ps_, PrimitiveTopology::TriangleList, true, true, false,
                      std::nullopt);
    // Two pipelines for the textured quads differ in the address mode alone: Wrap lets coordinates
    // beyond 1 repeat the texture, Clamp stretches its edge.
    clamped_ = pipeline(true, *texture_ps_, PrimitiveTopology::TriangleStrip, true, false, false,
                        gfx::AddressMode::Clamp);
    repeating_ = pipeline(true, *texture_ps_, PrimitiveTopology::TriangleStrip, true, false, false,
                          gfx::AddressMode::Wrap);
    alpha_test_ = pipeline(true, *alpha_ps_, PrimitiveTopology::TriangleStrip, true, false, false,
                           std::nullopt);
    opaque_ = pipeline(true, *color_ps_, PrimitiveTopology::TriangleStrip, true, false, false,
                       std::nullopt);
    blended_ = pipeline(true, *color_ps_, PrimitiveTopology::TriangleStrip, true, false, true,
                        std::nullopt);
    // The list holds pointers because unique_ptr cannot be copied into an initializer list; the
    // inner dereference gives the pipeline's owner, which is null when its creation failed.
    for (auto* p : {&target_constant_, &triangles_, &strips_, &depth_, &clamped_, &repeating_,
                    &alpha_test_, &opaque_, &blended_}) {
      if (!*p) return false;
    }

    // Geometry: positions (triangles, the rectangle's four corners, the
    // strip's two runs, the depth pair, the target's rectangle) and quads.
    std::vector<float> positions;
    const auto add = [&](const float(&v)[3]) { positions.insert(positions.end(), v, v + 3); };
    // From here the order of the appends fixes the vertex numbers Frame draws with: triangles 0 to
    // 11, rectangle 12 to 15, strip runs 16 to 19 and 20 to 23, near triangle 24 to 26, far
    // triangle 27 to 29, target rectangle 30 to 33. Anything inserted shifts the numbers behind
    // it.
    for (const auto& triangle : image::kTriangles)
      for (const auto& v : triangle)
        add(v);
    const auto& r = image::kRectangle;
    // The title gives three corners; the fourth lies opposite the first, at second plus third
    // minus first. Corners (0,0), (1,0) and (0,1) give (1,1).
    const float fourth[3] = {r[1][0] + r[2][0] - r[0][0], r[1][1] + r[2][1] - r[0][1], 0.0f};
    // The second and third corners change places so that the strip's two triangles, 0-2-1 and
    // 2-1-fourth, share the diagonal and cover the whole rectangle.
    add(r[0]), add(r[2]), add(r[1]), add(fourth);  // as a strip
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7})
      add(image::kStripVertices[i]);
    for (const auto& v : image::kNearTriangle)
      add(v);
    for (const auto& v : image::kFarTriangle)
      add(v);
    const auto& t = image::kTargetRectangle;
    const float target_fourth[3] = {t[1][0] + t[2][0] - t[0][0], t[1][1] + t[2][1] - t[0][1], 0};
    add(t[0]), add(t[2]), add(t[1]), add(target_fourth);
    // The size is in bytes: 34 vertices of three floats make 102 floats, or 408 bytes. The buffer
    // is immutable, so its contents have to be complete now.
    positions_ = device.CreateBuffer(
        {"bench positions", positions.size() * 4, gfx::BIND_VERTEX_BUFFER, gfx::Usage::Immutable},
        positions.data());
    // The order is the quad number used in Frame: 0 to 2 textured, in the order of the bindings
    // there, 3 alpha-tested, 4 the opaque base and 5 the quad blended over it.
    const image::SceneQuad quads[] = {
        image::kBlockQuad,
        image::kRepeatQuad,
        image::kTargetQuad,
        image::kAlphaQuad,
        image::kBlendBaseQuad,
        image::ColoredQuad(image::kBlendTop, image::kBlendedColor, image::kBlendedColor)};
    quads_ = device.CreateBuffer(
        {"bench quads", sizeof(quads), gfx::BIND_VERTEX_BUFFER, gfx::Usage::Immutable}, quads);

    // Textures: the title's block-compressed and 8888 texels; its target.
    const auto texture = [&](const char* name, uint32_t size, gfx::TextureFormat format,
                             const void* texels, uint64_t row, uint32_t bind) {
      gfx::TextureDesc desc;
      desc.name = name;
      desc.width = desc.height = size;
      desc.format = format;
      desc.bind_flags = bind;
      // Without texels the texture stays writable, as the GPU renders into it; with texels it
      // becomes immutable and has to be filled at creation.
      if (!texels) return device.CreateTexture(desc);
      desc.usage = gfx::Usage::Immutable;
      const gfx::SubresourceData data{texels, row};
      return device.CreateTexture(desc, &data);
    };
    // BC1 stores 4 x 4 texels in a block of eight bytes, here four 16-bit words: two end colours
    // and two words of indices.
    const uint32_t blocks = image::kBlockTextureSize / 4;
    std::vector<uint16_t> bc1(blocks * blocks * 4);
    for (uint32_t y = 0; y < blocks; ++y) {
      for (uint32_t x = 0; x < blocks; ++x) {
        // The scaled division picks a quarter of the picture: with 8 blocks a side, rows 0 to 3
        // give 0 and rows 4 to 7 give 1, and columns likewise.
        const uint16_t c = image::kBlockTextureColors[y * 2 / blocks][x * 2 / blocks];
        uint16_t* block = &bc1[(y * blocks + x) * 4];
        // Both end colours are equal and the indices stay 0, so all 16 texels take the first
        // colour. Other indices would not be harmless: with equal ends BC1 decodes index 3 as
        // black.
        block[0] = block[1] = c;
        block[2] = block[3] = 0;
      }
    }
    // The row pitch counts rows of blocks, not of texels: blocks per row times eight bytes.
    block_ = texture("bench block texture", image::kBlockTextureSize, gfx::TextureFormat::BC1_UNORM,
                     bc1.data(), blocks * 8, gfx::BIND_SHADER_RESOURCE);
    const uint32_t n = image::kRepeatTextureSize;
    std::vector<uint32_t> rgba(n * n);
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x)
        rgba[y * n + x] = image::kRepeatTextureColors[y * 2 / n][x * 2 / n];
    repeat_ = texture("bench repeat texture", n, gfx::TextureFormat::RGBA8_UNORM, rgba.data(),
                      n * 4, gfx::BIND_SHADER_RESOURCE);
    const uint32_t rt = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    // Two textures, because the small picture is drawn into one and sampled from the other: the
    // quad in the scene reads the copy.
    target_ = texture("bench target", image::kTargetSize, gfx::TextureFormat::RGBA8_UNORM, nullptr,
                      0, rt);
    target_copy_ = texture("bench target copy", image::kTargetSize, gfx::TextureFormat::RGBA8_UNORM,
                           nullptr, 0, rt);
    // The description is reused for four textures, and a change stays in force for those after it:
    // the float format is set after the front buffer, the depth format and flag last.
    gfx::TextureDesc desc;
    desc.width = image::kSceneWidth;
    desc.height = image::kSceneHeight;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = rt;
    desc.name = "bench scene";
    scene_ = device.CreateTexture(desc);
    desc.name = "bench front buffer";
    front_ = device.CreateTexture(desc);
    desc.name = "bench corrected";
    desc.format = gfx::TextureFormat::RGBA16_FLOAT;
    corrected_ = device.CreateTexture(desc);
    desc.name = "bench depth";
    desc.format = gfx::TextureFormat::D24_UNORM_S8_UINT;
    desc.bind_flags = gfx::BIND_DEPTH_STENCIL;
    depth_target_ = device.CreateTexture(desc);
    if (!positions_ || !quads_ || !block_ || !repeat_ || !target_ || !target_copy_ || !scene_ ||
        !front_ || !corrected_ || !depth_target_) {
      return false;
    }
    // A failed creation comes back as null and is caught by the final test, so the texture is set
    // on a real binding alone.
    const auto bind = [](gfx::Pipeline& p, gfx::Texture& t) {
      std::unique_ptr<gfx::ResourceBinding> b = p.CreateResourceBinding();
      if (b) b->Set("scene_texture", t.GetDefaultView(gfx::ViewType::ShaderResource));
      return b;
    };
    block_binding_ = bind(*clamped_, *block_);
    repeat_binding_ = bind(*repeating_, *repeat_);
    // The block texture and the target's copy share the clamping pipeline through two bindings,
    // one per texture.
    target_binding_ = bind(*clamped_, *target_copy_);
    return block_binding_ && repeat_binding_ && target_binding_;
  }

  // Draws one frame and presents it. The order matters: the small target is finished and copied
  // before the scene samples the copy, and the scene is complete before the three window passes
  // read it.
  void Frame(gfx::Context& context, gfx::SwapChain& chain) {
    const auto rtv = [](gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::RenderTarget); };
    const auto srv = [](gfx::Texture& t) {
      return t.GetDefaultView(gfx::ViewType::ShaderResource);
    };
    const auto color = [&](float r, float g, float b, float a) {
      const float c[4] = {r, g, b, a};
      // Sends 16 bytes, the size the constant-colour pipelines declare. After each switch to such
      // a pipeline the colour is set again before drawing, so it does not depend on what an
      // earlier pipeline left.
      context.SetInlineConstants(gfx::SHADER_TYPE_PIXEL, 0, 16, c);
    };
    const auto scene_color = [&](const image::SceneColor& c) { color(c.r, c.g, c.b, c.a); };
    // `count` vertices from vertex `first` of the position or the quad buffer.
    const auto positions = [&](uint32_t first, uint32_t count) {
      // The offset is in bytes: vertex 12 starts at 144. The buffer is bound at the first vertex,
      // and the draw then counts from 0.
      context.SetVertexBuffer(positions_.get(), uint64_t{first} * 12);
      context.Draw(count);
    };
    const auto quad = [&](uint32_t index) {
      context.SetVertexBuffer(quads_.get(), uint64_t{index} * sizeof(image::SceneQuad));
      context.Draw(4);
    };
    // The title's own target, then its copy.
    {
      gfx::TextureView* colors[] = {rtv(*target_)};
      const uint32_t c = image::kTargetClearColor;
      // Red, green and blue are taken from bits 16, 8 and 0 and scaled to 0..1; 0xFF8000 becomes
      // 1, 0.502 and 0. The top byte is ignored and alpha set to 1.
      const float clear[4] = {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f,
                              (c & 0xFF) / 255.0f, 1.0f};
      context.ClearRenderTarget(*colors[0], clear);
      context.SetRenderTargets(colors, nullptr);
      context.SetViewport({0, 0, float(image::kTargetSize), float(image::kTargetSize), 0, 1});
      context.SetPipeline(*target_constant_);
      scene_color(image::kTargetRectangleColor);
      positions(kTargetRectangleFirst, 4);
      const int32_t size = static_cast<int32_t>(image::kTargetSize);
      // Copying here takes the small target out of use as a render target; the scene's pass below
      // then sets its own targets and viewport anew.
      blitter_.Blit(context, srv(*target_), cindral::BlitKind::kColor, {0, 0, size, size},
                    rtv(*target_copy_), {0, 0, size, size}, {});
    }
    // The scene.
    const uint32_t c = image::kClearColor;
    const float clear[4] = {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f,
                            (c & 0xFF) / 255.0f, 1.0f};
    gfx::TextureView* colors[] = {rtv(*scene_)};
    gfx::TextureView* depth = depth_target_->GetDefaultView(gfx::ViewType::DepthStencil);
    context.ClearRenderTarget(*colors[0], clear);
    // Depth starts at 1, the far end, so with the Less comparison the first triangle tested passes
    // wherever it is nearer than that.
    context.ClearDepthStencil(*depth, gfx::CLEAR_DEPTH | gfx::CLEAR_STENCIL, 1.0f, 0);
    context.SetRenderTargets(colors, depth);
    context.SetViewport({0, 0, float(image::kSceneWidth), float(image::kSceneHeight), 0, 1});
    context.SetPipeline(*triangles_);
    color(image::kTriangleColor[0], image::kTriangleColor[1], image::kTriangleColor[2],
          image::kTriangleColor[3]);
    // The four triangles are drawn one by one, from vertices 0, 3, 6 and 9, to cost four draws as
    // in the title's scene.
    for (uint32_t path = 0; path < 4; ++path)
      positions(3 * path, 3);
    gfx::ResourceBinding* textured[] = {block_binding_.get(), repeat_binding_.get(),
                                        target_binding_.get()};
    for (uint32_t i = 0; i < 3; ++i) {
      // The pipeline comes from the binding itself, so the two cannot get out of step, and it is
      // set before the binding is committed.
      context.SetPipeline(textured[i]->GetPipeline());
      context.CommitResources(*textured[i]);
      quad(i);
    }
    context.SetPipeline(*alpha_test_);
    quad(3);
    // The base is drawn opaque first, because the next quad mixes its colour with what is already
    // in the target.
    context.SetPipeline(*opaque_);
    quad(4);
    context.SetPipeline(*blended_);
    quad(5);
    context.SetPipeline(*strips_);
    scene_color(image::kRectangleColor);
    positions(12, 4);
    scene_color(image::kStripColor);
    // The two runs are separate draws; a single strip of eight vertices would add two triangles
    // joining them.
    positions(16, 4);
    positions(20, 4);
    context.SetPipeline(*depth_);
    // The near triangle is drawn first, so where the two overlap the depth test has to reject the
    // far one; in the other order plain overdraw would give the same picture.
    scene_color(image::kNearColor);
    positions(24, 3);
    scene_color(image::kFarColor);
    positions(27, 3);
    // The front buffer, the ramp's pass and the window.
    const cindral::BlitRect whole{0, 0, int32_t(image::kSceneWidth), int32_t(image::kSceneHeight)};
    const cindral::BlitOrigin source{0, 0, int32_t(image::kSceneWidth),
                                     int32_t(image::kSceneHeight)};
    // Three passes in a chain: scene to front buffer, front buffer to the float texture, and that
    // to the window, each reading what the one before wrote.
    blitter_.Blit(context, srv(*scene_), cindral::BlitKind::kColor, source, rtv(*front_), whole,
                  {});
    blitter_.Blit(context, srv(*front_), cindral::BlitKind::kColor, source, rtv(*corrected_), whole,
                  {});
    // With no back buffer the last pass is left out, but Present still runs.
    if (gfx::TextureView* back = chain.CurrentBackBufferRTV()) {
      const float black[4] = {0, 0, 0, 1};
      context.ClearRenderTarget(*back, black);
      blitter_.Blit(context, srv(*corrected_), cindral::BlitKind::kFilteredCopy, source, back,
                    whole, {});
    }
    chain.Present();
  }

 private:
  // The number of vertices before the target's rectangle in Create: 12 + 4 + 8 + 3 + 3. It has to
  // follow a change in the order or the number of the appends there.
  static constexpr uint32_t kTargetRectangleFirst = 30;
  gfx::Device* device_ = nullptr;
  cindral::Blitter blitter_;
  std::unique_ptr<gfx::Shader> position_vs_, attribute_vs_, constant_ps_, texture_ps_, color_ps_,
      alpha_ps_;
  std::unique_ptr<gfx::Pipeline> target_constant_, triangles_, strips_, depth_, clamped_,
      repeating_, alpha_test_, opaque_, blended_;
  std::shared_ptr<gfx::Buffer> positions_, quads_;
  std::shared_ptr<gfx::Texture> block_, repeat_, target_, target_copy_, scene_, front_, corrected_,
      depth_target_;
  // Declared last, so the bindings are destroyed first, before the textures and pipelines they
  // refer to.
  std::unique_ptr<gfx::ResourceBinding> block_binding_, repeat_binding_, target_binding_;
};

// Frames per second of the bare scene loop over `seconds`; 0 when it cannot run.
double BareSceneFramesPerSecond(double seconds) {
  // Failures come back as 0 instead of an error, and the caller treats a rate of 0 as a failed
  // run.
  if (!OpenWindow()) return 0;
  gfx::DeviceCreateInfo info;
  info.surface = true;
  std::string why;
  std::unique_ptr<gfx::Device> device = gfx::Device::Create(info, &why);
  if (!device) return 0;
  gfx::NativeWindow native;
  native.sdl = Get().window->sdl_window();
  std::unique_ptr<gfx::SwapChain> chain =
      device->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
  if (!chain) return 0;
  double fps = 0;
  {
    // The inner scope destroys the scene's resources before the swap chain is reset and while the
    // device still exists.
    BareScene scene;
    if (!scene.Create(*device)) return 0;
    gfx::Context& context = device->ImmediateContext();
    for (int i = 0; i < 10; ++i)
      scene.Frame(context, *chain);  // pipelines and first uses
    // The warm-up frames have to leave the GPU before the clock starts, or their work would count
    // as part of the measured time.
    device->IdleGPU();
    const auto start = std::chrono::steady_clock::now();
    uint64_t frames = 0;
    double elapsed = 0;
    while (elapsed < seconds) {
      scene.Frame(context, *chain);
      ++frames;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The loop ends when the CPU has handed over its last frame. Waiting and reading the clock
    // again adds the GPU's remaining work: 1000 frames in 5 s with 0.1 s left over are 196 a
    // second, not 200.
    device->IdleGPU();
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fps = static_cast<double>(frames) / elapsed;
  }
  chain.reset();
  return fps;
}

// Fields not named here are zero from the braces. The scene's size is the same 1280 x 720 as the
// surface and the texture in TitleFrameWithoutDraws; they have to change together.
cindral::Profile BenchProfile() {
  cindral::Profile p{};
  p.title = "renderer bench";
  p.xdk_version = "0";
  p.device = {0x10, 0x18, 0x20, 32, 0x30, 0x100, 0x200, 0x300, 0x400};
  p.layout = {0x20, 24, 28, 36, 18, 14, 3, 15, 0x20, 0x24};
  p.scene_width = 1280;
  p.scene_height = 720;
  p.scene_resolve_return = 0x82000000;
  return p;
}

// The renderer on the shared window, with the graphics system's default
// (identity) gamma ramp, started once; false when it cannot start.
bool StartRenderer() {
  if (!OpenWindow()) return false;
  Shared& s = Get();
  if (!s.renderer_started) {
    // Static, so the profile outlives this call and stays valid for as long as the renderer runs.
    static const cindral::Profile profile = BenchProfile();
    for (uint32_t i = 0; i < 256; ++i) {
      // Stretches 0..255 to the ten bits of a ramp entry, rounding down: 0 stays 0, 128 gives 513
      // and 255 gives 1023. The same value goes into all three channels, so the ramp is neutral.
      const uint32_t v = i * 1023 / 255;
      s.system.ramp.table[i] = (v << 20) | (v << 10) | v;
    }
    // The options are set before Initialize, so the renderer starts with them. The thread is
    // turned off because the benchmarks hand over the commands themselves, on their own thread.
    cindral::options::Cindral() = true;
    cindral::options::CindralThread() = false;
    s.renderer_started = cindral::renderer::Initialize(profile, &s.system, s.window.get(), {});
  }
  return s.renderer_started;
}

// The stand-in title's frame without its draws, as commands to the
// renderer: the scene's clear, its resolve into the front buffer, the
// present through the display gamma, the frame end.
class TitleFrameWithoutDraws {
 public:
  // The commands are built once, so the timed part does no more than copy and execute them. Clear
  // and resolve share one surface, resolve and present one texture description: what is cleared is
  // what reaches the window.
  TitleFrameWithoutDraws() {
    cindral::GuestSurface surface;
    surface.address = 0x40001000;
    surface.surface_info = 1280;
    surface.width = 1280;
    surface.height = 720;
    // The third word holds the size less one, 1279 and 719 shifted by 13 bits, and has to agree
    // with the surface's 1280 x 720.
    const std::array<uint32_t, 6> fetch = {
        40u << 22, 0x01000000u | 6, 1279u | (719u << 13), 0x688u << 1, 0, 1u << 9};
    clear_.kind = CommandKind::kClear;
    clear_.arguments[1] = 1;
    clear_.surfaces[0] = surface;
    clear_.has_color = true;
    const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    // Copied as bytes, so the command holds the bit patterns of the floats without a conversion.
    std::memcpy(clear_.color.data(), color, sizeof(color));
    resolve_.kind = CommandKind::kResolve;
    resolve_.surfaces[0] = surface;
    resolve_.has_texture = true;
    resolve_.texture_fetch = fetch;
    present_.kind = CommandKind::kPresent;
    present_.has_texture = true;
    present_.texture_fetch = fetch;
    frame_end_.kind = CommandKind::kFrameEnd;
  }
  void Run() {
    for (const Command* command : {&clear_, &resolve_, &present_, &frame_end_}) {
      // A fresh copy is executed each time, so whatever is done to it leaves the stored command as
      // built. Just the frame end gets a number, counting up from 1.
      Command c = *command;
      if (command == &frame_end_) c.frame = ++frame_;
      cindral::renderer::ExecuteCommand(c);
    }
  }

 private:
  Command clear_, resolve_, present_, frame_end_;
  uint32_t frame_ = 0;
};

void BM_RendererTitleFrame(benchmark::State& state) {
  if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
  TitleFrameWithoutDraws frame;
  for (auto _ : state)
    frame.Run();
  // Waits for the frames still on the GPU, so the benchmark does not return with work of its own
  // in flight.
  cindral::renderer::Globals().device->RenderDevice()->IdleGPU();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The renderer's title frame without draws next to a bare clear-and-present
// loop on the same device and swap chain, in one run: each iteration runs
// the bare loop, then the title frame, for kSeconds each. The ratio is the
// frame rates' (title over bare) over all iterations.
void BM_TitleFrameAgainstBareLoop(benchmark::State& state) {
  constexpr double kSeconds = 3.0;
  if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
  cindral::renderer::Renderer& r = cindral::renderer::Globals();
  gfx::Device& device = *r.device->RenderDevice();
  // The swap chain belongs to the renderer and is borrowed here, so unlike in the bare benchmarks
  // it is not reset at the end.
  gfx::SwapChain* chain = r.device->SwapChain();
  if (!chain) return state.SkipWithError("no swap chain");
  gfx::Context& context = device.ImmediateContext();
  TitleFrameWithoutDraws frame;
  for (int i = 0; i < 10; ++i)
    frame.Run();  // pipelines, targets and the ramp's tables
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Frames per second of `step` over kSeconds, the device idle at both ends.
  const auto rate = [&](const auto& step) {
    // Idle at the start keeps the other loop's leftover work out of this rate, and idle at the end
    // counts this loop's own. The last clock reading comes after that wait, so it can exceed
    // kSeconds a little.
    device.IdleGPU();
    const Clock::time_point start = Clock::now();
    uint64_t frames = 0;
    while (seconds_since(start) < kSeconds) {
      step();
      ++frames;
    }
    device.IdleGPU();
    return static_cast<double>(frames) / seconds_since(start);
  };
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  double bare_sum = 0, title_sum = 0;
  for (auto _ : state) {
    const double bare = rate([&] {
      if (gfx::TextureView* back = chain->CurrentBackBufferRTV())
        context.ClearRenderTarget(*back, color);
      chain->Present();
    });
    const double title = rate([&] { frame.Run(); });
    // The time given to the library is the nominal length of both loops; the figures that matter
    // are the counters below.
    state.SetIterationTime(2 * kSeconds);
    bare_sum += bare;
    title_sum += title;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_fps"] = bare_sum / n;
  state.counters["title_fps"] = title_sum / n;
  // A ratio of sums, which weighs the iterations by their rates: bare 100 and 300 against title 80
  // and 120 give 200 / 400 = 0.5, where the mean of the two ratios would be 0.6.
  state.counters["ratio"] = title_sum / bare_sum;
  // Reported for comparison beside the ratio; nothing here fails when it is missed.
  state.counters["goal"] = 0.6;
}

// The game program with the stand-in title, on the renderer inside the
// game's calls: the seconds of 600 frames less those of 60 give the frame
// rate without the program's start and end.
double RunProgram(const std::filesystem::path& folder, int frames) {
  // The program runs in its own folder with its data and home directories inside it, so a run
  // neither reads nor changes the user's files there. Its output goes to run.log, which keeps the
  // console clear.
  const std::string command =
      "cd '" + folder.string() + "' && env BRAKMOOR_FORGE_DIR=store " +
      "XDG_DATA_HOME=data HOME=. ./corvane --title_frames=" + std::to_string(frames) +
      " --cindral=true --cindral_thread=false "
      "--cindral_present_mode=immediate > run.log 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A status other than 0 becomes -1, which the callers can tell from a real time, as that is not
  // negative.
  return status == 0 ? seconds : -1.0;
}

// The game program with the stand-in title in a folder of its own; empty
// when it is not built.
std::filesystem::path InstallProgram() {
  // The link names the running benchmark; going up two levels leaves its own directory and arrives
  // at the one that holds the game program. /build/bench/x gives /build.
  const std::filesystem::path bin =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  // The process number in the name keeps two benchmark processes from using the same folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("cindral_program_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "assets");
  for (const char* name : {"corvane", "libduvgpu-xenos.so"}) {
    std::error_code error;
    // The overload with an error code is used, so a program that is not built leads to an empty
    // path and a skipped benchmark instead of an exception.
    std::filesystem::copy_file(bin / name, folder / name,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return {};
  }
  // The title is written as a generated executable; the assets folder was created above, before
  // this write.
  tamba::testing::WriteBytes(
      folder / "assets" / "default.xex",
      tamba::testing::MakeExecutable(tamba::image::kEntryAddress, 0x3C710D2E,
                                     tamba::ExpectedExecutableCrc32().value_or(0)));
  return folder;
}

void BM_ProgramTitleFrames(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  const std::filesystem::path folder = InstallProgram();
  if (folder.empty()) return state.SkipWithError("the game program is not built");
  double frames = 0, seconds = 0;
  for (auto _ : state) {
    const double many = RunProgram(folder, 600), few = RunProgram(folder, 60);
    // The long run has to take longer than the short one; otherwise the difference would give a
    // zero or negative time for the 540 frames.
    if (many < 0 || few < 0 || many <= few) {
      state.SkipWithError("the game program failed");
      // SkipWithError does not end the loop by itself, so the break is needed; the code after the
      // loop still removes the folder.
      break;
    }
    // The time for one frame: 8.4 s for 600 frames and 3.0 s for 60 leave 5.4 s for 540, or 10 ms
    // a frame and 100 frames a second.
    state.SetIterationTime((many - few) / 540.0);
    frames += 540;
    seconds += many - few;
  }
  // When the first iteration fails nothing has been added up, and the test avoids dividing by
  // zero.
  if (seconds > 0) state.counters["fps"] = frames / seconds;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The game program with the stand-in title's scene next to the bare loop
// that draws the same geometry with the same passes, in one run: each
// iteration measures both, the bare loop first.
void BM_ProgramSceneAgainstBareLoop(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  const std::filesystem::path folder = InstallProgram();
  if (folder.empty()) return state.SkipWithError("the game program is not built");
  std::vector<double> bare, program;
  for (auto _ : state) {
    // The bare loop's device and swap chain are gone when this returns, so the two sides do not
    // use the GPU at the same time; the shared window stays open.
    const double bare_fps = BareSceneFramesPerSecond(5.0);
    const double many = RunProgram(folder, 600), few = RunProgram(folder, 60);
    if (bare_fps <= 0 || many < 0 || few < 0 || many <= few) {
      state.SkipWithError("the bare loop or the game program failed");
      break;
    }
    state.SetIterationTime(many - few);
    bare.push_back(bare_fps);
    program.push_back(540.0 / (many - few));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  // Empty when the first iteration failed; the averages below would divide by zero. The two
  // vectors grow together, so one test is enough.
  if (bare.empty()) return;
  double bare_sum = 0, program_sum = 0;
  for (size_t i = 0; i < bare.size(); ++i) {
    bare_sum += bare[i];
    program_sum += program[i];
  }
  state.counters["bare_fps"] = bare_sum / bare.size();
  state.counters["program_fps"] = program_sum / program.size();
  state.counters["ratio"] = program_sum / bare_sum;
  state.counters["goal"] = 0.5;
}

// Seconds from starting the game program to its first frame on the window
// (the renderer's report of frame 1, written after the present), and of
// them those from the Vulkan device's start to that frame: the renderer's
// own start-up. Medians of the runs.
void BM_ProgramStartToFirstFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  const std::filesystem::path folder = InstallProgram();
  if (folder.empty()) return state.SkipWithError("the game program is not built");
  // exec puts the program in the shell's place, so the status from pclose is the program's own.
  // Standard error joins standard output in the pipe, and both are searched for the two messages.
  const std::string command = "cd '" + folder.string() +
                              "' && exec env BRAKMOOR_FORGE_DIR=store XDG_DATA_HOME=data HOME=. "
                              "./corvane --title_frames=1 --cindral=true --cindral_thread=false "
                              "--cindral_present_mode=immediate 2>&1";
  std::vector<double> to_frame, renderer;
  for (auto _ : state) {
    // The clock starts before popen, so starting the shell and the process counts towards the
    // first frame.
    const auto start = std::chrono::steady_clock::now();
    FILE* out = popen(command.c_str(), "r");
    if (!out) return state.SkipWithError("cannot start the game program");
    auto since = [&start] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Minus one means the line has not been seen; just the first match of each message sets its
    // time.
    double device = -1, frame = -1;
    char line[4096];
    // Reading goes on to the end of the output after both lines are found, so the program can
    // finish without blocking on a full pipe. A time is taken when the line arrives here, not from
    // anything printed in it.
    while (std::fgets(line, sizeof line, out)) {
      if (device < 0 && std::strstr(line, "[cindral] Vulkan device on")) device = since();
      if (frame < 0 && std::strstr(line, "[cindral] renderer: frame 1:")) frame = since();
    }
    const int status = pclose(out);
    // A clean exit is not enough: both messages must have been seen, or the -1 would enter the
    // results.
    if (status != 0 || device < 0 || frame < 0) {
      state.SkipWithError("the game program failed");
      break;
    }
    state.SetIterationTime(frame);
    to_frame.push_back(frame);
    // The part from the device's start to the first frame: with the device line at 0.15 s and the
    // frame at 0.42 s it is 0.27 s.
    renderer.push_back(frame - device);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (to_frame.empty()) return;
  // Takes the vector by value, so sorting leaves the caller's order alone. Five runs give the
  // third smallest; an even number gives the upper of the middle two. An empty vector has no
  // middle, hence the return above.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["to_first_frame_s"] = median(to_frame);
  state.counters["renderer_start_s"] = median(renderer);
  state.counters["goal_s"] = 0.3;
}

// Real time is used because much of a frame passes in waiting for the GPU and the display, which
// CPU time would leave out and so overstate the rate.
BENCHMARK(BM_BareClearAndPresent)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BarePassesAndPresent)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RendererTitleFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
// Manual time takes what the benchmark passes to SetIterationTime. The number of iterations is
// fixed, as each one runs for about six seconds.
BENCHMARK(BM_TitleFrameAgainstBareLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK(BM_ProgramTitleFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
// One iteration, since it already holds a five-second loop and two runs of the program.
BENCHMARK(BM_ProgramSceneAgainstBareLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
// An odd number of runs, so the median is a time that was measured in the middle of the others.
BENCHMARK(BM_ProgramStartToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

}  // namespace

// Written out instead of using the library's macro, because the renderer has to be released after
// the last benchmark and before the static window is destroyed on return.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The swap chain goes while its window and display are still there.
  cindral::renderer::ReleaseAtExit();
  return 0;
}
