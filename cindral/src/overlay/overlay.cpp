/*
 * Draws the runtime's ImGui dialogs over the finished frame, recording on the UI thread and
 * drawing on the renderer's. Present posts at most one UIStep at a time; that makes the drawer run
 * Begin, AddBatch, AddDraw and End, which fill recording_ and swap it into ready_list_. A later
 * Present swaps that into current_, and DrawFrame draws it at each present until a newer one
 * comes. The ready slot and its flag change hands under mutex_. Initialize has to succeed before
 * Present does anything, and after Reset it does nothing again.
 */
#include "overlay/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/log.h"
#include "duv/app_context.h"
#include "duv/kernel.h"
#include "duv/window.h"
#include "glsl/glsl.h"

namespace cindral {
namespace {

constexpr const char* kVertexShader = R"(#version 450
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(set = 0, binding = 0) uniform OverlayConstants {
  vec4 scale_offset;
};
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
void main() {
  v_uv = in_uv;
  v_color = in_color;
  gl_Position = vec4(in_position * scale_offset.xy + scale_offset.zw, 0.0, 1.0);
}
)";

constexpr const char* kPixelShader = R"(#version 450
layout(set = 0, binding = 1) uniform sampler2D overlay_texture;
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 color;
void main() {
  color = v_color * texture(overlay_texture, v_uv);
}
)";

// NaN passes through std::clamp, and converting it to an integer is undefined, so values that are
// not finite become 0. Otherwise 1300 with a limit of 1280 gives 1280, and -5 gives 0.
int32_t ClampTo(float v, uint32_t limit) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
}

}  // namespace

void Overlay::DrawLists::Clear() {
  width = height = 0;
  vertices.clear();
  indices.clear();
  draws.clear();
}

// [SECTION] The overlay
void Overlay::Reset() {
  // The lists and white_ go before the pipeline, as their entries can hold bindings made from it.
  // With pipeline_ empty, Present returns at once. The lock keeps End from swapping a list in the
  // meantime.
  std::lock_guard<std::mutex> lock(mutex_);
  ready = false;
  ready_flag_ = false;
  current_.Clear();
  recording_.Clear();
  ready_list_.Clear();
  white_.reset();
  vertex_buffer_.reset();
  index_buffer_.reset();
  vertex_capacity_ = index_capacity_ = 0;
  constants_.reset();
  pipeline_.reset();
  pixel_shader_.reset();
  vertex_shader_.reset();
  device_ = nullptr;
}

bool Overlay::Initialize(gfx::Device& device, gfx::TextureFormat swap_chain_format) {
  ready = false;
  device_ = &device;
  vertex_shader_ =
      CreateGlslShader(device, gfx::SHADER_TYPE_VERTEX, kVertexShader, "Cindral overlay VS", true);
  pixel_shader_ =
      CreateGlslShader(device, gfx::SHADER_TYPE_PIXEL, kPixelShader, "Cindral overlay PS", true);
  if (!vertex_shader_ || !pixel_shader_) return false;

  gfx::GraphicsPipelineDesc desc;
  desc.name = "Cindral overlay";
  desc.vertex_shader = vertex_shader_.get();
  desc.pixel_shader = pixel_shader_.get();
  desc.num_render_targets = 1;
  desc.rtv_formats[0] = swap_chain_format;
  desc.blend[0] = {true,
                   gfx::BlendFactor::SrcAlpha,
                   gfx::BlendFactor::InvSrcAlpha,
                   gfx::BlendOperation::Add,
                   gfx::BlendFactor::One,
                   gfx::BlendFactor::InvSrcAlpha,
                   gfx::BlendOperation::Add,
                   gfx::COLOR_MASK_ALL};
  desc.scissor_enable = true;
  desc.depth_enable = false;
  desc.depth_write = false;
  desc.cull_mode = gfx::CullMode::None;
  desc.fill_mode = gfx::FillMode::Solid;
  // Two floats, two floats and four bytes: 8 + 8 + 4 = 20, which is kVertexBytes. AddBatch copies
  // the runtime's vertices as raw bytes, so their layout has to be this one.
  desc.vertex_attributes = {{0, VK_FORMAT_R32G32_SFLOAT, 0},
                            {1, VK_FORMAT_R32G32_SFLOAT, 8},
                            {2, VK_FORMAT_R8G8B8A8_UNORM, 16}};
  desc.vertex_stride = kVertexBytes;
  gfx::SamplerDesc linear;  // linear and clamped on every axis
  // The constants are set once for the pipeline, while the texture belongs to a binding, one for
  // each TextureEntry. Changing texture between draws is then a single CommitResources.
  desc.variables.push_back({"OverlayConstants", 0, gfx::ResourceKind::UniformBuffer,
                            gfx::SHADER_TYPE_VERTEX, gfx::VariableType::Static, std::nullopt});
  desc.variables.push_back({"overlay_texture", 1, gfx::ResourceKind::SampledTexture,
                            gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Mutable, linear});
  pipeline_ = device.CreateGraphicsPipeline(desc);
  if (!pipeline_) return false;

  constants_ = device.CreateBuffer(
      {"Cindral overlay constants", 16, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic});
  // Present tests pipeline_ and not ready, so the pipeline must not outlive this failure:
  // DrawFrame would dereference the missing buffer.
  if (!constants_) {
    pipeline_.reset();
    return false;
  }
  pipeline_->SetStatic("OverlayConstants", constants_.get());

  white_ = std::make_shared<TextureEntry>();
  white_->width = white_->height = 1;
  white_->pixels = {0xFF, 0xFF, 0xFF, 0xFF};
  ready = true;
  return true;
}

// Returning true means the hookup is posted, not done. The UI thread runs it later, when the
// drawer may be gone, so it checks the lifetime before touching the pointer.
bool Overlay::Attach(duv::ui::Window* window) {
  duv::system::KernelState* kernel = duv::system::kernel_state();
  duv::ui::ImGuiDrawer* drawer = kernel ? kernel->imgui_drawer() : nullptr;
  if (!kernel || !drawer || !window) return false;
  drawer_ = drawer;
  drawer_lifetime_ = drawer->lifetime();
  std::weak_ptr<const void> lifetime = drawer_lifetime_;
  window->app_context().CallInUIThreadDeferred([this, drawer, lifetime] {
    if (lifetime.expired()) return;
    drawer->SetPresenter(nullptr);
    drawer->SetImmediateDrawer(this);
  });
  CoreLog().info("[cindral] the SDK's dialogs (ImGui) are drawn over Cindral's frames");
  return true;
}

void Overlay::Present(gfx::Context& context, gfx::TextureView* target, uint32_t width,
                      uint32_t height, duv::ui::Window* window) {
  if (!pipeline_) return;
  // A drawer that went (the runtime made a new one) is attached again.
  if (drawer_ && drawer_lifetime_.expired()) drawer_ = nullptr;
  if (!drawer_ && !Attach(window)) return;

  // The exchange lets one request through until UIStep clears the flag, so a busy UI thread does
  // not collect a step for each present. The raw pointers travel with weak references that tell
  // whether their objects still exist.
  if (!request_pending_.exchange(true)) {
    duv::ui::ImGuiDrawer* drawer = drawer_;
    std::weak_ptr<const void> drawer_lifetime = drawer_lifetime_;
    std::weak_ptr<const void> window_lifetime = window->lifetime();
    window->app_context().CallInUIThreadDeferred(
        [this, drawer, drawer_lifetime, window, window_lifetime] {
          UIStep(drawer, drawer_lifetime, window, window_lifetime);
        });
  }

  if (dialogs_visible_.load()) {
    TakeReady();
    if (width != 0 && height != 0 && target && !current_.draws.empty())
      DrawFrame(context, current_, target, width, height);
  } else {
    // Releases the texture references the last frame held.
    current_.draws.clear();
  }
}

bool Overlay::TakeReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_flag_) return false;
  // Swapping moves no vertex data and keeps the lock short. The frame drawn before goes into the
  // ready slot, where End later picks it up and clears it.
  std::swap(current_, ready_list_);
  ready_flag_ = false;
  return true;
}

void Overlay::UIStep(duv::ui::ImGuiDrawer* drawer, std::weak_ptr<const void> drawer_lifetime,
                     duv::ui::Window* window, std::weak_ptr<const void> window_lifetime) {
  // Cleared first, so a present during the recording can already ask for the next frame, and the
  // early return below does not block later requests.
  request_pending_.exchange(false);
  if (drawer_lifetime.expired() || window_lifetime.expired() || !drawer->HasDialogs()) {
    dialogs_visible_.exchange(false);
    return;
  }
  duv::ui::AppUIDrawContext context;
  if (window->IsOpen()) {
    context.physical_width = window->GetActualPhysicalWidth();
    context.physical_height = window->GetActualPhysicalHeight();
  }
  drawer->Draw(context);
  // Set after Draw, so that when the renderer first sees the flag the recorded frame is already in
  // the ready slot.
  dialogs_visible_.exchange(true);
}

gfx::Rect Overlay::MapScissor(const DrawRecord& draw, float ui_width, float ui_height,
                              uint32_t width, uint32_t height) {
  if (!draw.scissor) {
    return {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  }
  const float sx = static_cast<float>(width) / ui_width;
  const float sy = static_cast<float>(height) / ui_height;
  // With a 1280 wide UI on a 1920 target the factor is 1.5: a left edge of 101 gives 151.5 and
  // then 151, a right edge of 201 gives 301.5 and then 302. The UI size must not be zero, which
  // DrawFrame checks before.
  return {
      ClampTo(std::floor(draw.rect[0] * sx), width), ClampTo(std::floor(draw.rect[1] * sy), height),
      ClampTo(std::ceil(draw.rect[2] * sx), width), ClampTo(std::ceil(draw.rect[3] * sy), height)};
}

bool Overlay::EnsureBuffer(std::shared_ptr<gfx::Buffer>& buffer, uint64_t& capacity,
                           uint64_t needed, const char* name, uint32_t bind) {
  if (buffer && capacity >= needed) return true;
  // Grows to at least double, so slowly growing dialogs do not need a new buffer each frame: at a
  // capacity of 65536 a need of 70000 gives 131072. The old contents are not carried over, as
  // DrawFrame writes all of its data again.
  const uint64_t size = std::max<uint64_t>({needed, 2 * capacity, 65536});
  buffer.reset();
  capacity = 0;
  buffer = device_->CreateBuffer({name, size, bind, gfx::Usage::Dynamic});
  if (!buffer) return false;
  capacity = size;
  return true;
}

bool Overlay::EnsureTexture(TextureEntry& entry) {
  if (entry.binding) return true;
  if (entry.width == 0 || entry.height == 0 ||
      entry.pixels.size() < uint64_t{entry.width} * entry.height * 4) {
    return false;
  }
  gfx::TextureDesc desc;
  desc.name = "Cindral overlay texture";
  desc.width = entry.width;
  desc.height = entry.height;
  desc.format = gfx::TextureFormat::RGBA8_UNORM;
  desc.usage = gfx::Usage::Immutable;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  const gfx::SubresourceData data{entry.pixels.data(), uint64_t{entry.width} * 4};
  entry.texture = device_->CreateTexture(desc, &data);
  if (!entry.texture) return false;
  entry.binding = pipeline_->CreateResourceBinding();
  gfx::TextureView* view = entry.texture->GetDefaultView(gfx::ViewType::ShaderResource);
  if (!entry.binding || !view || !entry.binding->Set("overlay_texture", view)) {
    entry.binding.reset();
    entry.texture.reset();
    return false;
  }
  // Only now, with the binding complete: a failure above leaves the pixels in place, and the next
  // draw tries the upload again.
  entry.pixels = {};
  return true;
}

void Overlay::DrawFrame(gfx::Context& context, const DrawLists& lists, gfx::TextureView* target,
                        uint32_t width, uint32_t height) {
  if (!(lists.width > 0 && lists.height > 0) || lists.vertices.empty() || lists.indices.empty())
    return;
  const uint64_t vertex_bytes = lists.vertices.size() / 4 * 4;
  const uint64_t index_bytes = lists.indices.size() * 2;
  if (!EnsureBuffer(vertex_buffer_, vertex_capacity_, vertex_bytes, "Cindral overlay vertices",
                    gfx::BIND_VERTEX_BUFFER) ||
      !EnsureBuffer(index_buffer_, index_capacity_, index_bytes, "Cindral overlay indices",
                    gfx::BIND_INDEX_BUFFER)) {
    return;
  }
  void* vertices = context.MapDiscard(*vertex_buffer_);
  void* indices = vertices ? context.MapDiscard(*index_buffer_) : nullptr;
  float* constants = indices ? static_cast<float*>(context.MapDiscard(*constants_)) : nullptr;
  if (!constants) return;
  std::memcpy(vertices, lists.vertices.data(), vertex_bytes);
  std::memcpy(indices, lists.indices.data(), index_bytes);
  // Takes x from 0..width to -1..1 and y from 0..height to 1..-1. At a width of 1280, x = 640
  // gives 640 * 2 / 1280 - 1 = 0.
  constants[0] = 2.0f / lists.width;
  constants[1] = -2.0f / lists.height;
  constants[2] = -1.0f;
  constants[3] = 1.0f;

  gfx::TextureView* targets[] = {target};
  context.SetRenderTargets(targets, nullptr);
  context.SetPipeline(*pipeline_);
  context.SetViewport({0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1});
  context.SetVertexBuffer(vertex_buffer_.get(), 0);
  context.SetIndexBuffer(index_buffer_.get(), 0, gfx::ValueType::UInt16);
  const TextureEntry* bound = nullptr;
  for (const DrawRecord& draw : lists.draws) {
    if (draw.index_count == 0) continue;
    TextureEntry& entry = draw.texture ? *draw.texture : *white_;
    if (!EnsureTexture(entry)) continue;
    const gfx::Rect scissor = MapScissor(draw, lists.width, lists.height, width, height);
    if (scissor.right <= scissor.left || scissor.bottom <= scissor.top) continue;
    context.SetScissor(scissor);
    if (&entry != bound) {
      context.CommitResources(*entry.binding);
      bound = &entry;
    }
    context.DrawIndexed(draw.index_count, draw.base_vertex, draw.first_index, 1);
  }
}

// [SECTION] Recording
std::unique_ptr<duv::ui::ImmediateTexture> Overlay::CreateTexture(uint32_t width, uint32_t height,
                                                                  duv::ui::ImmediateTextureFilter,
                                                                  bool, const uint8_t* rgba8) {
  // Called on the UI thread, so it only copies the pixels; EnsureTexture makes the device objects
  // on the renderer's thread. The filter and repeat arguments are not used: the pipeline's one
  // sampler is linear and clamped.
  auto entry = std::make_shared<TextureEntry>();
  entry->width = width;
  entry->height = height;
  if (rgba8) entry->pixels.assign(rgba8, rgba8 + uint64_t{width} * height * 4);
  return std::make_unique<Texture>(width, height, std::move(entry));
}

void Overlay::Begin(duv::ui::AppUIDrawContext& context, float coordinate_space_width,
                    float coordinate_space_height) {
  ImmediateDrawer::Begin(context, coordinate_space_width, coordinate_space_height);
  recording_.Clear();
  recording_.width = coordinate_space_width;
  recording_.height = coordinate_space_height;
}

void Overlay::AddBatch(const duv::ui::ImmediateDrawBatch& batch) {
  // The batches of a frame share one vertex and one index array, and these are the new batch's
  // starts. After a first batch of 4 vertices and 6 indices, the second starts at vertex 4 and
  // index 6.
  base_vertex_ = static_cast<uint32_t>(recording_.vertices.size() / kVertexBytes);
  base_index_ = static_cast<uint32_t>(recording_.indices.size());
  batch_vertex_count_ = 0;
  if (batch.vertex_count > 0 && batch.vertices) {
    batch_vertex_count_ = static_cast<uint32_t>(batch.vertex_count);
    const auto* bytes = reinterpret_cast<const uint8_t*>(batch.vertices);
    recording_.vertices.insert(recording_.vertices.end(), bytes,
                               bytes + uint64_t(batch.vertex_count) * kVertexBytes);
  }
  if (batch.indices) {
    if (batch.index_count > 0) {
      recording_.indices.insert(recording_.indices.end(), batch.indices,
                                batch.indices + batch.index_count);
    }
  } else if (batch.vertex_count > 0) {
    // A batch without indices gets 0, 1, 2 and so on, so that DrawFrame can draw it as an indexed
    // one. The cap of 65536 stops at index 65535, the last a uint16_t can hold.
    const uint32_t n =
        std::min<uint32_t>(static_cast<uint32_t>(batch.vertex_count), kMaxSequentialIndices);
    for (uint32_t i = 0; i < n; ++i)
      recording_.indices.push_back(static_cast<uint16_t>(i));
  }
  batch_end_ = static_cast<uint32_t>(recording_.indices.size());
}

void Overlay::AddDraw(const duv::ui::ImmediateDraw& draw) {
  if (draw.primitive_type != duv::ui::ImmediatePrimitiveType::kTriangles || draw.count == 0) return;
  DrawRecord record;
  record.first_index = draw.index_offset + base_index_;
  // A draw never reads past its own batch's indices, into another batch's.
  if (record.first_index >= batch_end_) return;
  record.index_count = std::min(draw.count, batch_end_ - record.first_index);
  // Nor any vertex outside its batch: the draw ends before the first
  // triangle that would read one.
  const int64_t vertices = batch_vertex_count_;
  const uint16_t* indices = recording_.indices.data() + record.first_index;
  for (uint32_t i = 0; i < record.index_count; ++i) {
    const int64_t vertex = int64_t{draw.base_vertex} + indices[i];
    if (vertex < 0 || vertex >= vertices) {
      // Back to a whole triangle: a bad index at i = 7 leaves 7 - 1 = 6 indices, two triangles; at
      // i = 2 nothing is left.
      record.index_count = i - i % 3;
      break;
    }
  }
  if (record.index_count == 0) return;
  // The check above counts vertices within the batch; the frame's array needs the batch's start
  // added. Indices stay relative to their batch, so a frame can hold more than 65536 vertices.
  record.base_vertex = draw.base_vertex + static_cast<int32_t>(base_vertex_);
  record.scissor = draw.scissor;
  record.rect[0] = draw.scissor_left;
  record.rect[1] = draw.scissor_top;
  record.rect[2] = draw.scissor_right;
  record.rect[3] = draw.scissor_bottom;
  if (draw.texture) {
    auto* texture = dynamic_cast<Texture*>(draw.texture);
    if (!texture) return;  // made by another drawer
    // The record shares the entry, so the UI can delete its texture object while the frame still
    // waits to be drawn.
    record.texture = texture->entry;
  }
  recording_.draws.push_back(std::move(record));
}

void Overlay::End() {
  ImmediateDrawer::End();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(ready_list_, recording_);
    ready_flag_ = true;
  }
  // What was in the ready slot and not taken goes here, on the UI thread.
  recording_.Clear();
}

}  // namespace cindral
