/*
 * Finds what moved between two frames by keeping a pair of stores and flipping an index: draws are
 * appended to the current one and looked up by key in the other. For shader constants,
 * NoteConstants records a draw and searches the last frame, ComparedRangesEqual reuses the ranges
 * that search left behind, and EndFrame picks the shared registers, sorts the index and flips. For
 * 2D draws, AddDraw matches while recording, and Draw builds the motion vertices, renders them if
 * it can and flips. The flip must come once a frame, after its draws, or matching would run
 * against the wrong frame.
 */
#include "motion/object_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "device/log.h"
#include "glsl/glsl.h"

namespace cindral {
namespace {

constexpr uint32_t kBytes = ObjectMotion::kRegisterBytes;

// Positions count registers, not bytes. The empty-range test comes first because
// ComparedRangesEqual passes ranges with from past to, whose unsigned difference would wrap. Being
// bytewise, 0.0 and -0.0 differ while identical NaNs are equal.
bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t to) {
  return from >= to || std::memcmp(a + from * kBytes, b + from * kBytes, (to - from) * kBytes) == 0;
}

}  // namespace

// [SECTION] ObjectMotion
const uint8_t* ObjectMotion::NoteConstants(uint64_t key, const void* values_in,
                                           const uint8_t* numbers, uint32_t count,
                                           const uint8_t** previous) {
  const auto* values = static_cast<const uint8_t*>(values_in);
  *previous = nullptr;
  ++noted_;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t r = numbers[i];
    const uint8_t* value = values + i * kBytes;
    // The first use in a frame stores the value and later uses are compared with it, so one
    // differing draw marks the register as changed until EndFrame.
    if (uses_[r]++ > 0) {
      if (!changed_[r] && std::memcmp(first_value_[r], value, kBytes) != 0) changed_.set(r);
    } else {
      std::memcpy(first_value_[r], value, kBytes);
    }
  }
  Store& store = stores_[current_];
  // An offset is kept instead of a pointer because the value list may reallocate as more draws are
  // added. The pointers handed out lead into the last frame's list, which stays untouched until
  // EndFrame.
  const uint32_t offset = static_cast<uint32_t>(store.values.size());
  store.values.insert(store.values.end(), values, values + count * kBytes);
  store.entries.push_back({key, offset, count});

  const Store& last = stores_[current_ ^ 1];
  auto it =
      std::lower_bound(last.index.begin(), last.index.end(), key,
                       [](const KeyIndex& entry, uint64_t wanted) { return entry.key < wanted; });
  if (it == last.index.end() || it->key != key) return nullptr;
  ++matched;

  // Ranges are over positions in the packed values, so registers that are not neighbours can still
  // merge. With numbers {0, 1, 4, 7} and c1 shared, the result is {0, 1} and {2, 4}.
  compared_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (shared_[numbers[i]]) continue;
    if (!compared_.empty() && compared_.back().to == i) {
      compared_.back().to = i + 1;
    } else {
      compared_.push_back({i, i + 1});
    }
  }

  // A key with a single last-frame draw needs no distance: that draw is the answer unless its
  // count differs or its values are equal.
  size_t with_key = 0;
  for (auto k = it; k != last.index.end() && k->key == key; ++k)
    ++with_key;
  const uint8_t* answer = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (auto k = it; k != last.index.end() && k->key == key; ++k) {
    const Entry& entry = last.entries[k->position];
    if (entry.count != count) continue;
    const uint8_t* candidate = last.values.data() + entry.offset;
    bool equal = true;
    for (const Range& range : compared_) {
      if (!SameBytes(values, candidate, range.from, range.to)) {
        equal = false;
        break;
      }
    }
    // An exact match ends the search at once, even if an earlier candidate was close: the draw
    // stood still. When every register is shared there are no ranges, so the first candidate of
    // the same count is taken as equal.
    if (equal) {
      *previous = candidate;
      return nullptr;
    }
    if (with_key == 1) {
      answer = candidate;
      break;
    }
    double sum = 0;
    for (const Range& range : compared_) {
      // Each register is four floats, so range {2, 4} covers floats 8 to 15.
      for (uint32_t f = range.from * 4; f < range.to * 4; ++f) {
        float a, b;
        std::memcpy(&a, values + f * 4, 4);
        std::memcpy(&b, candidate + f * 4, 4);
        double term = std::fabs(static_cast<double>(a) - b);
        // Written as a negation so that NaN, which fails every comparison, is capped too. The sum
        // then stays below the infinity that best starts from, and a candidate with broken values
        // can still be chosen.
        if (!(term <= 1e30)) term = 1e30;
        sum += term;
      }
    }
    // The strict comparison keeps the earliest draw on a tie, since equal keys are sorted by
    // position.
    if (sum < best) {
      best = sum;
      answer = candidate;
    }
  }
  // Reached without an answer when every draw of the key had another register count; it counts as
  // matched but not as moved.
  if (!answer) return nullptr;
  ++moved;
  *previous = answer;
  return answer;
}

// Cuts the window [from, to) out of each range and compares what is left on both sides. With
// window [4, 6), range {2, 8} becomes {2, 4} and {6, 8}, while {0, 2} gives {0, 2} and the empty
// {6, 2}. Call it after a NoteConstants that found the key and before the next one replaces the
// ranges.
bool ObjectMotion::ComparedRangesEqual(const void* values_in, const void* last_in, uint32_t from,
                                       uint32_t to) const {
  const auto* values = static_cast<const uint8_t*>(values_in);
  const auto* last = static_cast<const uint8_t*>(last_in);
  for (const Range& range : compared_) {
    if (!SameBytes(values, last, range.from, std::min(from, range.to))) return false;
    if (!SameBytes(values, last, std::max(range.from, to), range.to)) return false;
  }
  return true;
}

void ObjectMotion::EndFrame() {
  // A frame without draws teaches nothing, so the shared set is kept.
  if (noted_ > 0) {
    std::bitset<kRegisters> next;
    for (uint32_t r = 0; r < kRegisters; ++r) {
      // Shared means one value all frame, at least two uses, and use by at least half the draws:
      // of 10 draws, 5 uses pass and 4 do not. The 64-bit product cannot overflow.
      if (!changed_[r] && uses_[r] >= 2 && uint64_t{2} * uses_[r] >= noted_) next.set(r);
    }
    if (next != shared_) {
      if (shared_logged_ < 8) {
        ++shared_logged_;
        std::string list;
        for (uint32_t r = 0; r < kRegisters; ++r) {
          if (next[r]) list += " c" + std::to_string(r);
        }
        CoreLog().info("[cindral] object motion: the registers the main view shares:{}", list);
      }
      shared_ = next;
    }
  }
  // The stored first values need no clearing, because a use count of zero makes the next use
  // overwrite them.
  std::fill(std::begin(uses_), std::end(uses_), 0u);
  changed_.reset();
  noted_ = 0;

  Store& store = stores_[current_];
  store.index.clear();
  store.index.reserve(store.entries.size());
  for (uint32_t i = 0; i < store.entries.size(); ++i)
    store.index.push_back({store.entries[i].key, i});
  // NoteConstants needs key order for its binary search; position as the second criterion makes
  // the choice among equal keys repeatable.
  std::sort(store.index.begin(), store.index.end(), [](const KeyIndex& a, const KeyIndex& b) {
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  });
  // The store from two frames ago becomes the current one and is emptied, which ends the life of
  // pointers NoteConstants returned.
  current_ ^= 1;
  Store& next = stores_[current_];
  next.entries.clear();
  next.values.clear();
  next.index.clear();
}

// [SECTION] OverlayMotion
void OverlayMotion::Frame::Clear() {
  draws.clear();
  positions.clear();
  last_positions.clear();
  by_key.clear();
}

void OverlayMotion::AddDraw(uint64_t key, uint64_t program, uint32_t primitive_type,
                            const float* positions, uint32_t n) {
  // Draw expands whole primitives, so a vertex count with a remainder is refused here.
  const bool triangles = primitive_type == kTriangleList && n % 3 == 0;
  const bool quads = primitive_type == kQuadList && n % 4 == 0;
  if (n == 0 || !(triangles || quads)) return;
  float cx = 0, cy = 0;
  for (uint32_t v = 0; v < n; ++v) {
    cx += positions[v * 2];
    cy += positions[v * 2 + 1];
  }
  cx /= static_cast<float>(n);
  cy /= static_cast<float>(n);

  Frame& frame = frames_[current_];
  const uint32_t first = static_cast<uint32_t>(frame.positions.size());
  frame.positions.insert(frame.positions.end(), positions, positions + n * 2);
  ++recorded;

  const Frame& last = frames_[current_ ^ 1];
  const Draw2D* nearest = nullptr;
  // Distances stay squared to avoid a root, and 4096 is 64 * 64. A draw exactly 64 units away
  // fails, as the tie rule needs an earlier candidate.
  float best = 4096.0f;  // only draws less than 64 units away
  auto [begin, end] = last.by_key.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    const Draw2D& candidate = last.draws[it->second];
    // The last positions are copied vertex for vertex, so both draws must have the same count and
    // layout.
    if (candidate.vertex_count != n || candidate.primitive_type != primitive_type) continue;
    const float dx = candidate.centroid_x - cx, dy = candidate.centroid_y - cy;
    const float d2 = dx * dx + dy * dy;
    // The map keeps no order among equal keys: the earliest draw wins a tie.
    if (d2 < best || (d2 == best && nearest && candidate.first < nearest->first)) {
      best = d2;
      nearest = &candidate;
    }
  }
  if (nearest) {
    ++matched;
    const float* source = last.positions.data() + nearest->first;
    frame.last_positions.insert(frame.last_positions.end(), source, source + n * 2);
  } else {
    // Without a match the draw is its own past, giving zero motion. It also keeps both position
    // lists the same length, so one `first` indexes either.
    frame.last_positions.insert(frame.last_positions.end(), positions, positions + n * 2);
  }
  // Must come before the push, while the size is still the new draw's index.
  frame.by_key.emplace(key, static_cast<uint32_t>(frame.draws.size()));
  frame.draws.push_back({key, program, primitive_type, first, n, cx, cy, nearest != nullptr});
}

bool OverlayMotion::EnsurePipeline(gfx::Device& device) {
  if (pipeline_) return true;
  static constexpr const char* kVertex = R"(#version 450
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_motion;
layout(location = 0) out vec2 v_motion;
void main() {
  v_motion = in_motion;
  gl_Position = vec4(in_position, 0.0, 1.0);
}
)";
  static constexpr const char* kPixel = R"(#version 450
layout(location = 0) in vec2 v_motion;
layout(location = 0) out vec2 out_motion;
layout(location = 1) out float out_depth;
void main() {
  out_motion = v_motion;
  out_depth = 0.0;
}
)";
  vertex_shader_ =
      CreateGlslShader(device, gfx::SHADER_TYPE_VERTEX, kVertex, "Cindral overlay motion VS", true);
  pixel_shader_ =
      CreateGlslShader(device, gfx::SHADER_TYPE_PIXEL, kPixel, "Cindral overlay motion PS", true);
  if (!vertex_shader_ || !pixel_shader_) return false;
  gfx::GraphicsPipelineDesc desc;
  desc.name = "Cindral overlay motion";
  desc.vertex_shader = vertex_shader_.get();
  desc.pixel_shader = pixel_shader_.get();
  desc.num_render_targets = 2;
  desc.rtv_formats[0] = gfx::TextureFormat::RG16_FLOAT;
  desc.rtv_formats[1] = gfx::TextureFormat::R32_FLOAT;
  desc.cull_mode = gfx::CullMode::None;
  // Depth is written as the second colour target, so no depth test or depth buffer takes part.
  desc.depth_enable = false;
  desc.depth_write = false;
  desc.vertex_attributes = {{0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, VK_FORMAT_R32G32_SFLOAT, 8}};
  desc.vertex_stride = 16;
  pipeline_ = device.CreateGraphicsPipeline(desc);
  return pipeline_ != nullptr;
}

bool OverlayMotion::Draw(gfx::Device* device, gfx::Context* context, gfx::Texture* motion,
                         gfx::Texture* depth, uint32_t screen_width, uint32_t screen_height,
                         Callback callback) {
  Frame& frame = frames_[current_];
  // Runs before the vertices are built, so positions changed here show in the motion. The next
  // frame also reads them as last positions, while the centroids stay as AddDraw computed them.
  if (callback && !frame.draws.empty()) {
    callback_entries_.clear();
    for (const Draw2D& d : frame.draws) {
      callback_entries_.push_back({d.program, d.vertex_count, frame.positions.data() + d.first,
                                   frame.last_positions.data() + d.first, d.matched});
    }
    callback(callback_entries_.data(), static_cast<uint32_t>(callback_entries_.size()));
  }
  vertices_.clear();
  auto vertex = [&](const Draw2D& d, uint32_t v) {
    const float x = frame.positions[d.first + v * 2], y = frame.positions[d.first + v * 2 + 1];
    const float lx = frame.last_positions[d.first + v * 2];
    const float ly = frame.last_positions[d.first + v * 2 + 1];
    vertices_.insert(vertices_.end(), {x, y, lx - x, ly - y});
  };
  for (const Draw2D& d : frame.draws) {
    if (d.primitive_type == kQuadList) {
      // Splits a quad along its 0-2 diagonal, turning 4 vertices into 6.
      static constexpr uint32_t kQuadOrder[] = {0, 1, 2, 0, 2, 3};
      for (uint32_t q = 0; q < d.vertex_count; q += 4) {
        for (uint32_t corner : kQuadOrder)
          vertex(d, q + corner);
      }
    } else {
      for (uint32_t v = 0; v < d.vertex_count; ++v)
        vertex(d, v);
    }
  }

  bool drew = false;
  if (device && context && screen_width && screen_height && motion && depth && !vertices_.empty() &&
      !failed_) {
    if (!EnsurePipeline(*device)) {
      // Stops later frames from repeating the setup and the error message.
      failed_ = true;
      CoreLog().error(
          "[cindral] frame generation: the 2D layer's motion pass could not be set up (D124)");
    }
    gfx::TextureView* targets[] = {motion->GetDefaultView(gfx::ViewType::RenderTarget),
                                   depth->GetDefaultView(gfx::ViewType::RenderTarget)};
    const uint64_t bytes = vertices_.size() * sizeof(float);
    if (pipeline_ && targets[0] && targets[1] && (!vertex_buffer_ || vertex_capacity_ < bytes)) {
      vertex_buffer_.reset();
      // Doubling leaves room so a slowly growing layer does not recreate the buffer each frame:
      // one quad's 96 bytes give 65,536, and 48,000 bytes give 96,000.
      vertex_capacity_ = 2 * bytes < 65538 ? 65536 : 2 * bytes;
      vertex_buffer_ = device->CreateBuffer({"Cindral overlay motion vertices", vertex_capacity_,
                                             gfx::BIND_VERTEX_BUFFER, gfx::Usage::Dynamic});
      if (!vertex_buffer_) vertex_capacity_ = 0;
    }
    auto* mapped = vertex_buffer_ && pipeline_ && targets[0] && targets[1]
                       ? static_cast<float*>(context->MapDiscard(*vertex_buffer_))
                       : nullptr;
    if (mapped) {
      const float mw = static_cast<float>(motion->Desc().width);
      const float mh = static_cast<float>(motion->Desc().height);
      const float w = static_cast<float>(screen_width), h = static_cast<float>(screen_height);
      for (size_t v = 0; v < vertices_.size(); v += 4) {
        // Positions go to clip space: on a 1280 x 720 screen, (320, 180) becomes (-0.5, 0.5).
        // Motion goes to the motion image's pixels, so 10 units across become 5 in an image 640
        // wide.
        mapped[v] = vertices_[v] / w * 2 - 1;
        mapped[v + 1] = 1 - vertices_[v + 1] / h * 2;
        mapped[v + 2] = vertices_[v + 2] * mw / w;
        mapped[v + 3] = vertices_[v + 3] * mh / h;
      }
      context->SetRenderTargets(targets, nullptr);
      context->SetViewport({0, 0, mw, mh, 0, 1});
      context->SetPipeline(*pipeline_);
      context->SetVertexBuffer(vertex_buffer_.get(), 0);
      context->Draw(static_cast<uint32_t>(vertices_.size() / 4), 1);
      context->SetRenderTargets({}, nullptr);
      drew = true;
    }
  }
  // Happens on every path, drawn or not, so that the next frame always matches against this one.
  current_ ^= 1;
  frames_[current_].Clear();
  return drew;
}

void OverlayMotion::Discard() {
  frames_[0].Clear();
  frames_[1].Clear();
  vertices_.clear();
}

void OverlayMotion::Reset() {
  Discard();
  vertex_buffer_.reset();
  vertex_capacity_ = 0;
  pipeline_.reset();
  pixel_shader_.reset();
  vertex_shader_.reset();
}

}  // namespace cindral
