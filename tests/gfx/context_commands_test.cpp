// What the immediate context records for a sequence of draws: state set
// again unchanged records nothing, changed state records itself only, and
// everything is sent again where the command buffer no longer holds it (a
// new command buffer, a new render pass instance, descriptors pushed with
// another pipeline layout, the command buffer handed out). The commands are
// seen through wrappers in the context's command table that log each one
// and forward it, so the recording stays valid and is drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "glsl/glsl.h"
#include "gpu_fixture.h"

namespace {

using Log = std::vector<std::string>;

// The wrappers' state: plain functions cannot carry it.
struct Recorder {
  // Copied from the context before the wrappers go in; each wrapper forwards through it, so it
  // must be filled before the first logged command.
  gfx::CommandTable real;
  // Keyed by the 64-bit value of a pipeline or layout handle, or by Key() for a buffer range. A
  // handle that was not registered reads as "?", so an unexpected binding shows up as a mismatch
  // in the compared log.
  std::map<uint64_t, std::string> names;  // pipelines, layouts, buffer ranges
  Log log;
  std::string Name(uint64_t handle) const {
    auto it = names.find(handle);
    return it == names.end() ? "?" : it->second;
  }
};
// Set by the fixture before the wrappers are installed and cleared after the real table is back;
// the wrappers dereference it unchecked.
Recorder* recorder = nullptr;

// Folds a buffer and an offset into one map key, since several ranges can lie in one VkBuffer.
// Offset 0 gives the handle itself. The multiplier is odd, so under one handle different offsets
// give different keys even when the product wraps.
uint64_t Key(VkBuffer buffer, VkDeviceSize offset) {
  return reinterpret_cast<uint64_t>(buffer) ^ (offset * 0x9E3779B97F4A7C15ull);
}

// Like the other wrappers, this logs first and then forwards the arguments unchanged; the real
// result goes back to the caller.
VKAPI_ATTR VkResult VKAPI_CALL LogBegin(VkCommandBuffer b, const VkCommandBufferBeginInfo* i) {
  recorder->log.push_back("begin buffer");
  return recorder->real.begin_command_buffer(b, i);
}
VKAPI_ATTR void VKAPI_CALL LogPipeline(VkCommandBuffer b, VkPipelineBindPoint point,
                                       VkPipeline pipeline) {
  recorder->log.push_back("pipeline " + recorder->Name(reinterpret_cast<uint64_t>(pipeline)));
  recorder->real.bind_pipeline(b, point, pipeline);
}
// Logs x and width of the first viewport only, cut to whole numbers: the right half of the target
// reads "viewport 32,32". A change of y, height or depth range alone would give the same text.
VKAPI_ATTR void VKAPI_CALL LogViewport(VkCommandBuffer b, uint32_t first, uint32_t count,
                                       const VkViewport* v) {
  recorder->log.push_back("viewport " + std::to_string(int(v->x)) + "," +
                          std::to_string(int(v->width)));
  recorder->real.set_viewport(b, first, count, v);
}
// Only the fact of sending is logged, so the expected logs say when a scissor is recorded but not
// which rectangle.
VKAPI_ATTR void VKAPI_CALL LogScissor(VkCommandBuffer b, uint32_t first, uint32_t count,
                                      const VkRect2D* r) {
  recorder->log.push_back("scissor");
  recorder->real.set_scissor(b, first, count, r);
}
VKAPI_ATTR void VKAPI_CALL LogStencil(VkCommandBuffer b, VkStencilFaceFlags faces,
                                      uint32_t reference) {
  recorder->log.push_back("stencil " + std::to_string(reference));
  recorder->real.set_stencil_reference(b, faces, reference);
}
VKAPI_ATTR void VKAPI_CALL LogBlend(VkCommandBuffer b, const float constants[4]) {
  recorder->log.push_back("blend");
  recorder->real.set_blend_constants(b, constants);
}
// The offset is part of the name looked up, so one index buffer bound at two offsets gives two
// different lines.
VKAPI_ATTR void VKAPI_CALL LogIndex(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize offset,
                                    VkIndexType type) {
  recorder->log.push_back("index " + recorder->Name(Key(buffer, offset)));
  recorder->real.bind_index_buffer(b, buffer, offset, type);
}
// Makes one line out of the whole push, such as "push P1: 0=red 1=black", with the writes in the
// order the context passed them. That order is therefore part of what the tests compare. Reading
// pBufferInfo[0] relies on each write being a buffer descriptor, which holds because the fixture's
// pipelines declare uniform buffers only.
VKAPI_ATTR void VKAPI_CALL LogPush(VkCommandBuffer b, VkPipelineBindPoint point,
                                   VkPipelineLayout layout, uint32_t set, uint32_t count,
                                   const VkWriteDescriptorSet* writes) {
  std::string line = "push " + recorder->Name(reinterpret_cast<uint64_t>(layout)) + ":";
  for (uint32_t i = 0; i < count; ++i) {
    const VkDescriptorBufferInfo& info = writes[i].pBufferInfo[0];
    line += " " + std::to_string(writes[i].dstBinding) + "=" +
            recorder->Name(Key(info.buffer, info.offset));
  }
  recorder->log.push_back(line);
  recorder->real.push_descriptor_set(b, point, layout, set, count, writes);
}
// Names the layout the constants were pushed with; their values are not logged and show only in
// the drawn pixels.
VKAPI_ATTR void VKAPI_CALL LogConstants(VkCommandBuffer b, VkPipelineLayout layout,
                                        VkShaderStageFlags stages, uint32_t offset, uint32_t size,
                                        const void* data) {
  recorder->log.push_back("constants " + recorder->Name(reinterpret_cast<uint64_t>(layout)));
  recorder->real.push_constants(b, layout, stages, offset, size, data);
}
VKAPI_ATTR void VKAPI_CALL LogBeginRendering(VkCommandBuffer b, const VkRenderingInfo* info) {
  recorder->log.push_back("begin rendering");
  recorder->real.begin_rendering(b, info);
}
VKAPI_ATTR void VKAPI_CALL LogEndRendering(VkCommandBuffer b) {
  recorder->log.push_back("end rendering");
  recorder->real.end_rendering(b);
}
VKAPI_ATTR void VKAPI_CALL LogDraw(VkCommandBuffer b, uint32_t vertices, uint32_t instances,
                                   uint32_t first_vertex, uint32_t first_instance) {
  recorder->log.push_back("draw");
  recorder->real.draw(b, vertices, instances, first_vertex, first_instance);
}
VKAPI_ATTR void VKAPI_CALL LogDrawIndexed(VkCommandBuffer b, uint32_t indices, uint32_t instances,
                                          uint32_t first_index, int32_t base_vertex,
                                          uint32_t first_instance) {
  recorder->log.push_back("draw indexed");
  recorder->real.draw_indexed(b, indices, instances, first_index, base_vertex, first_instance);
}

constexpr uint32_t kSize = 64;

// Two pipelines of the same shaders, each with a layout of its own: two
// uniform blocks added up, plus inline constants, over the whole viewport.
class ContextCommands : public gfx_test::GpuTest {
 protected:
  // The order matters: resources are made and named first, what they recorded is flushed, and only
  // then are the wrappers installed. The log so starts empty and the first draw of a test has to
  // begin a new command buffer.
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(device_);
    // The expected logs contain "begin rendering" and "end rendering", which are commands of
    // dynamic rendering.
    ASSERT_TRUE(device_->Features().dynamic_rendering);
    for (auto& target : targets_) {
      gfx::TextureDesc desc;
      desc.name = "commands target";
      desc.width = desc.height = kSize;
      desc.format = gfx::TextureFormat::RGBA8_UNORM;
      desc.bind_flags = gfx::BIND_RENDER_TARGET;
      target = device_->CreateTexture(desc);
      ASSERT_TRUE(target);
    }
    // Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so clip positions (-1,-1), (3,-1) and
    // (-1,3): one triangle that covers the viewport without any vertex buffer.
    vs_ = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_VERTEX, R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})",
                                    "covering vs", true);
    // The colour is a plain sum, so each block and the constants can be told apart in a pixel.
    // Alpha is fixed at 1, which is why the pixels read back have alpha 255 although the colour
    // buffers hold 0 there.
    ps_ = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_PIXEL, R"(#version 450
layout(set = 0, binding = 0) uniform First { vec4 first; };
layout(set = 0, binding = 1) uniform Second { vec4 second; };
layout(push_constant) uniform Added { vec4 added; };
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4((first + second + added).rgb, 1.0); })",
                                    "sum ps", true);
    ASSERT_TRUE(vs_ && ps_);
    // Both descriptions are equal but for the name. The tests need two distinct layout handles:
    // with a shared one, the second name would replace the first in the map.
    for (int i = 0; i < 2; ++i) {
      gfx::GraphicsPipelineDesc p;
      p.name = i ? "P2" : "P1";
      p.vertex_shader = vs_.get();
      p.pixel_shader = ps_.get();
      p.num_render_targets = 1;
      p.rtv_formats[0] = gfx::TextureFormat::RGBA8_UNORM;
      p.cull_mode = gfx::CullMode::None;
      p.depth_enable = false;
      for (uint32_t b = 0; b < 2; ++b) {
        gfx::PipelineVariable v;
        v.name = b ? "Second" : "First";
        v.binding = b;
        v.kind = gfx::ResourceKind::UniformBuffer;
        v.stages = gfx::SHADER_TYPE_PIXEL;
        p.variables.push_back(v);
      }
      // Sixteen bytes from offset 0, the one vec4 of the pixel shader's push constant block.
      p.inline_constants.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16});
      pipelines_[i] = device_->CreateGraphicsPipeline(p);
      ASSERT_TRUE(pipelines_[i]);
      bindings_[i] = pipelines_[i]->CreateResourceBinding();
      // Pipeline and layout can share the name, since the word before it in a log line tells which
      // of them is meant.
      recorder_.names[reinterpret_cast<uint64_t>(pipelines_[i]->Handle())] = p.name;
      recorder_.names[reinterpret_cast<uint64_t>(pipelines_[i]->Layout())] = p.name;
    }
    const std::pair<const char*, std::array<float, 4>> colors[] = {{"red", {1, 0, 0, 0}},
                                                                   {"black", {0, 0, 0, 0}},
                                                                   {"blue", {0, 0, 1, 0}},
                                                                   {"green", {0, 1, 0, 0}}};
    for (const auto& [name, rgba] : colors) {
      // The name is taken for the handle together with the buffer's own offset, the same pair the
      // push wrapper sees in the descriptor.
      gfx::BufferDesc desc{name, 16, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Default};
      auto buffer = device_->CreateBuffer(desc, rgba.data());
      ASSERT_TRUE(buffer);
      recorder_.names[Key(buffer->Handle(), buffer->Offset())] = name;
      colors_[name] = buffer;
    }
    // The same triangle twice. Three 16-bit indices take 6 bytes, so binding at offset 6 draws the
    // second copy: the picture is the same and only the binding differs.
    const uint16_t indices[6] = {0, 1, 2, 0, 1, 2};
    gfx::BufferDesc desc{"indices", sizeof(indices), gfx::BIND_INDEX_BUFFER, gfx::Usage::Default};
    indices_ = device_->CreateBuffer(desc, indices);
    ASSERT_TRUE(indices_);
    recorder_.names[Key(indices_->Handle(), indices_->Offset())] = "at 0";
    recorder_.names[Key(indices_->Handle(), indices_->Offset() + 6)] = "at 6";

    // Whatever setting up recorded goes first, unlogged.
    Ctx().Flush();
    device_->IdleGPU();
    recorder_.real = Ctx().Commands();
    recorder = &recorder_;
    // Starts as a copy of the real table, so commands without a wrapper still go straight to the
    // driver, unlogged.
    gfx::CommandTable logged = recorder_.real;
    logged.begin_command_buffer = LogBegin;
    logged.bind_pipeline = LogPipeline;
    logged.set_viewport = LogViewport;
    logged.set_scissor = LogScissor;
    logged.set_stencil_reference = LogStencil;
    logged.set_blend_constants = LogBlend;
    logged.bind_index_buffer = LogIndex;
    logged.push_descriptor_set = LogPush;
    logged.push_constants = LogConstants;
    logged.begin_rendering = LogBeginRendering;
    logged.end_rendering = LogEndRendering;
    logged.draw = LogDraw;
    logged.draw_indexed = LogDrawIndexed;
    Ctx().SetCommands(logged);
  }
  // The flush still passes through the wrappers, so the real table is put back before the recorder
  // pointer is cleared. Clearing it first would make the next logged command dereference null.
  void TearDown() override {
    if (device_) {
      Ctx().Flush();
      device_->IdleGPU();
      Ctx().SetCommands(recorder_.real);
    }
    recorder = nullptr;
    GpuTest::TearDown();
  }
  // The log since the last call.
  Log Take() { return std::exchange(recorder_.log, {}); }
  // Changes only the pipeline's binding object; the draw sees it after Use() commits that object.
  // The names must be ones SetUp() made, because operator[] would add a null buffer for an unknown
  // one.
  void Bind(int pipeline, const char* first, const char* second) {
    bindings_[pipeline]->Set("First", colors_[first].get());
    bindings_[pipeline]->Set("Second", colors_[second].get());
  }
  void Target(int index) {
    gfx::TextureView* rtv = targets_[index]->GetDefaultView(gfx::ViewType::RenderTarget);
    Ctx().SetRenderTargets({&rtv, 1}, nullptr);
  }
  // The state of one draw, all of it set again.
  void Use(int pipeline, float x, float width, const float added[4]) {
    // Calls the setters whether or not the values differ from the last draw, leaving it to the
    // context to drop what is unchanged. The viewport starts at y = 0 with full height, so x and
    // width choose a vertical strip: kHalf, kHalf is the right half.
    Ctx().SetViewport({x, 0, width, float(kSize), 0, 1});
    Ctx().SetPipeline(*pipelines_[pipeline]);
    Ctx().CommitResources(*bindings_[pipeline]);
    Ctx().SetInlineConstants(gfx::SHADER_TYPE_PIXEL, 0, 16, added);
  }
  // Reads the whole texture back and picks one texel of 4 bytes: (8, 32) starts at byte (32 * 64 +
  // 8) * 4 = 8224. If the size is not as expected the result is all zeros, which fails against the
  // expected alpha of 255.
  std::array<uint8_t, 4> Pixel(int target, uint32_t x, uint32_t y) {
    const std::vector<uint8_t> bytes = Ctx().ReadTexture(*targets_[target], 0, 0);
    std::array<uint8_t, 4> rgba{};
    if (bytes.size() == kSize * kSize * 4) std::memcpy(rgba.data(), &bytes[(y * kSize + x) * 4], 4);
    return rgba;
  }

  Recorder recorder_;
  std::shared_ptr<gfx::Texture> targets_[2];
  std::unique_ptr<gfx::Shader> vs_, ps_;
  std::unique_ptr<gfx::Pipeline> pipelines_[2];
  // Declared after the pipelines, so the bindings are destroyed before the pipelines that made
  // them.
  std::unique_ptr<gfx::ResourceBinding> bindings_[2];
  std::map<std::string, std::shared_ptr<gfx::Buffer>> colors_;
  std::shared_ptr<gfx::Buffer> indices_;
};

// Serves both as the inline constants that add nothing and as the blend constants already in
// effect at the start.
const float kNone[4] = {0, 0, 0, 0};
const float kSome[4] = {0, 0.5f, 0, 0};
const float kFull = float(kSize), kHalf = float(kSize) / 2;

// The steps run in order on one context and build on each other: each expected log holds only
// because of the state the steps before it left behind.
TEST_F(ContextCommands, EachDrawRecordsOnlyWhatChanged) {
  const float half_blend[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  struct Step {
    const char* shows;
    std::function<void()> act;
    Log expected;
  };
  const std::vector<Step> steps = {
      {"the first draw of a command buffer sends everything",
       [&] {
         // No stencil reference or blend constants are set here, yet both are expected in the log,
         // with the reference at its starting value 0.
         Target(0);
         Bind(0, "red", "black");
         Use(0, 0, kFull, kNone);
         Ctx().Draw(3);
       },
       {"begin buffer", "pipeline P1", "constants P1", "begin rendering", "viewport 0,64",
        "scissor", "stencil 0", "blend", "push P1: 0=red 1=black", "draw"}},
      {"the same state set again sends nothing",
       [&] {
         Use(0, 0, kFull, kNone);
         Ctx().SetStencilRef(0);
         Ctx().SetBlendFactors(kNone);
         Ctx().Draw(3);
       },
       {"draw"}},
      {"one resource changed pushes that descriptor alone",
       [&] {
         // Binding 0 is set to red again and is not expected in the push; the set keeps it from
         // the earlier push in this command buffer.
         Bind(0, "red", "blue");
         Use(0, 0, kFull, kNone);
         Ctx().Draw(3);
       },
       {"push P1: 1=blue", "draw"}},
      {"a changed viewport, stencil reference, blend constants and inline constants",
       [&] {
         // The expected order is the order in which the context records at the draw, not the order
         // of these calls: constants come before the viewport. Resources are unchanged, so no push
         // follows.
         Use(0, 0, kHalf, kSome);
         Ctx().SetStencilRef(7);
         Ctx().SetBlendFactors(half_blend);
         Ctx().Draw(3);
       },
       {"constants P1", "viewport 0,32", "stencil 7", "blend", "draw"}},
      {"another layout: its descriptors and constants are pushed whole",
       [&] {
         // Buffers and constants have the same values as in the step before but belong to another
         // layout, so they are sent again. Viewport, stencil reference and blend constants do not
         // depend on the layout and stay in force.
         Bind(1, "red", "blue");
         Use(1, 0, kHalf, kSome);
         Ctx().Draw(3);
       },
       {"pipeline P2", "constants P2", "push P2: 0=red 1=blue", "draw"}},
      {"back to the first layout, whose set was disturbed",
       [&] {
         // There is no Bind() here: the first pipeline's binding object still holds red and blue,
         // and both must be pushed although neither changed since its last draw.
         Use(0, 0, kHalf, kSome);
         Ctx().Draw(3);
       },
       {"pipeline P1", "constants P1", "push P1: 0=red 1=blue", "draw"}},
      {"an index buffer is bound once while it stays",
       [&] {
         Ctx().SetIndexBuffer(indices_.get(), 0, gfx::ValueType::UInt16);
         Ctx().DrawIndexed(3, 0, 0);
         Ctx().SetIndexBuffer(indices_.get(), 0, gfx::ValueType::UInt16);
         Ctx().DrawIndexed(3, 0, 0);
         // Same buffer but another offset, which counts as a change and binds again.
         Ctx().SetIndexBuffer(indices_.get(), 6, gfx::ValueType::UInt16);
         Ctx().DrawIndexed(3, 0, 0);
       },
       {"index at 0", "draw indexed", "draw indexed", "index at 6", "draw indexed"}},
      {"a new render pass instance sends the state again, not the pipeline or constants",
       [&] {
         // The index buffer is set to the offset it already had, yet must be bound again in the
         // new instance. Stencil 7 and the half blend constants come from an earlier step.
         Target(1);
         Use(0, 0, kHalf, kSome);
         Ctx().SetIndexBuffer(indices_.get(), 6, gfx::ValueType::UInt16);
         Ctx().DrawIndexed(3, 0, 0);
       },
       {"end rendering", "begin rendering", "viewport 0,32", "scissor", "stencil 7", "blend",
        "push P1: 0=red 1=blue", "index at 6", "draw indexed"}},
      {"a new command buffer sends everything",
       [&] {
         // The flush ends the open rendering and the command buffer. Target(1) is not called
         // again, so the new rendering begins on the target the context still holds.
         Ctx().Flush();
         Use(0, 0, kHalf, kSome);
         Ctx().SetIndexBuffer(indices_.get(), 6, gfx::ValueType::UInt16);
         Ctx().DrawIndexed(3, 0, 0);
       },
       {"end rendering", "begin buffer", "pipeline P1", "constants P1", "begin rendering",
        "viewport 0,32", "scissor", "stencil 7", "blend", "push P1: 0=red 1=blue", "index at 6",
        "draw indexed"}},
      {"after the command buffer was handed out, everything is sent again",
       [&] {
         // Whoever receives the command buffer may record into it, so the state in it can no
         // longer be assumed. No "begin buffer" is expected because recording goes on in the same
         // one. The index buffer is not set here either; "index at 6" comes from what the context
         // remembers.
         Ctx().CommandBuffer();
         Use(0, 0, kHalf, kSome);
         Ctx().DrawIndexed(3, 0, 0);
       },
       {"end rendering", "pipeline P1", "constants P1", "begin rendering", "viewport 0,32",
        "scissor", "stencil 7", "blend", "push P1: 0=red 1=blue", "index at 6", "draw indexed"}},
  };
  // Take() empties the log after each step, so a step is compared with its own commands alone, and
  // a failed comparison does not stop the later steps.
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(Take(), step.expected) << step.shows;
  }
}

// Pushes update a set piece by piece: a draw after a push of one descriptor
// still sees the other one, and a layout switched to and back is whole.
TEST_F(ContextCommands, DrawsSeeTheDescriptorsAPartialPushLeftAlone) {
  Target(0);
  Bind(0, "red", "black");
  Use(0, 0, kHalf, kNone);
  Ctx().Draw(3);  // left half: red + black
  // Changes the second buffer after a draw is already recorded. That draw must keep black, or the
  // left half would turn magenta as well.
  Bind(0, "red", "blue");
  Use(0, kHalf, kHalf, kNone);
  Ctx().Draw(3);  // right half: red + blue
  Target(1);
  Bind(1, "black", "green");
  Use(1, 0, kHalf, kNone);
  Ctx().Draw(3);  // left half: black + green
  // Returns to the first layout after P2 pushed black and green into the same set number. Bind()
  // is not called, so red and blue must come from the first pipeline's binding object.
  Use(0, kHalf, kHalf, kSome);
  Ctx().Draw(3);  // right half: red + blue + half green
  // Compared before any Pixel() call, so that nothing the read-back records can get into the log.
  EXPECT_EQ(Take(), (Log{"begin buffer",
                         "pipeline P1",
                         "constants P1",
                         "begin rendering",
                         "viewport 0,32",
                         "scissor",
                         "stencil 0",
                         "blend",
                         "push P1: 0=red 1=black",
                         "draw",
                         "viewport 32,32",
                         "push P1: 1=blue",
                         "draw",
                         "end rendering",
                         "pipeline P2",
                         "constants P2",
                         "begin rendering",
                         "viewport 0,32",
                         "scissor",
                         "stencil 0",
                         "blend",
                         "push P2: 0=black 1=green",
                         "draw",
                         "pipeline P1",
                         "constants P1",
                         "viewport 32,32",
                         "push P1: 0=red 1=blue",
                         "draw"}));
  using Rgba = std::array<uint8_t, 4>;
  // x = 8 lies in the left half (0 to 31) and x = 56 in the right (32 to 63), each well away from
  // the border between the two viewports.
  EXPECT_EQ(Pixel(0, 8, 32), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(0, 56, 32), (Rgba{255, 0, 255, 255}));
  EXPECT_EQ(Pixel(1, 8, 32), (Rgba{0, 255, 0, 255}));
  // 0.5 in an 8-bit unorm target: 127.5, rounded to either neighbour.
  const Rgba mixed = Pixel(1, 56, 32);
  // Red and blue both at full show that both descriptors were pushed again after the switch; with
  // black left at binding 0 this would be 0.
  EXPECT_EQ(mixed[0], 255);
  EXPECT_NEAR(mixed[1], 128, 1);
  EXPECT_EQ(mixed[2], 255);
  EXPECT_EQ(mixed[3], 255);
}

}  // namespace
