// A gfx-only loop for tools/long_runs/long_runs.py's "driver" run: draws one
// full-target triangle a frame, for --frames frames, with a pixel shader whose
// branches depend on a word of its uniform block (as the translated game
// shaders' alpha test and colour curve do), and prints its resident memory
// and its count of memory mappings every --every frames.
//
//   shader_constants_probe [--frames N] [--every N] [--draws N] [--branches] [--fixed]
//                          [--constants uniform|push|storage]
//
// --branches  the shader branches on the block's flags word; otherwise the
//             same arithmetic runs without the branches (the control run).
// --fixed     the block is written once and the same binding is committed
//             every frame; otherwise the block is rewritten every frame,
//             with the same values, as a renderer's per-draw constants are.
// --draws     draws a frame (1), each committing the binding again.
// --constants where the branching shader finds its constants: a uniform
//             block (the default), push constants (pushed before each draw),
//             or a read-only storage buffer (written once).
//
// Only gfx is involved: one pipeline, one buffer and one target, all made
// before the first frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "gfx/context.h"
#include "gfx/device.h"
#include "gfx/pipeline.h"
#include "gfx/resources.h"

// The shaders of probe_shaders/, compiled at build time to word arrays.
#include "branching.frag.h"
#include "branching_push.frag.h"
#include "branching_storage.frag.h"
#include "probe.vert.h"
#include "straight.frag.h"

namespace {

struct Constants {
  uint32_t flags = 7;  // alpha test "always", no colour curve
  float reference = 0.5f;
  float bias = 1.0f;
  float unused = 0.0f;
};

long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  return -1;
}

long Mappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  long count = 0;
  while (std::getline(maps, line))
    ++count;
  return count;
}

enum class Source { kUniform, kPush, kStorage };

struct Options {
  long frames = 3000, every = 500, draws = 1;
  bool branches = false, fixed = false;
  Source source = Source::kUniform;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--branches") {
      options.branches = true;
    } else if (arg == "--fixed") {
      options.fixed = true;
    } else if (arg == "--constants" && i + 1 < argc) {
      const std::string source = argv[++i];
      if (source == "uniform") {
        options.source = Source::kUniform;
      } else if (source == "push") {
        options.source = Source::kPush;
      } else if (source == "storage") {
        options.source = Source::kStorage;
      } else {
        return false;
      }
    } else if ((arg == "--frames" || arg == "--every" || arg == "--draws") && i + 1 < argc) {
      const long value = std::atol(argv[++i]);
      if (value <= 0) return false;
      (arg == "--frames"  ? options.frames
       : arg == "--every" ? options.every
                          : options.draws) = value;
    } else {
      return false;
    }
  }
  return true;
}

std::unique_ptr<gfx::Pipeline> MakePipeline(gfx::Device& device, const gfx::Shader& vs,
                                            const gfx::Shader& ps, Source source) {
  gfx::GraphicsPipelineDesc desc;
  desc.name = "probe";
  desc.vertex_shader = &vs;
  desc.pixel_shader = &ps;
  desc.num_render_targets = 1;
  desc.rtv_formats[0] = gfx::TextureFormat::RGBA8_UNORM;
  desc.cull_mode = gfx::CullMode::None;
  desc.depth_enable = false;
  if (source == Source::kPush) {
    desc.inline_constants.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(Constants)});
    return device.CreateGraphicsPipeline(desc);
  }
  gfx::PipelineVariable constants;
  constants.name = "Constants";
  constants.binding = 0;
  constants.kind = source == Source::kStorage ? gfx::ResourceKind::StorageBuffer
                                              : gfx::ResourceKind::UniformBuffer;
  constants.type = gfx::VariableType::Mutable;
  desc.variables.push_back(constants);
  return device.CreateGraphicsPipeline(desc);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: shader_constants_probe [--frames N] [--every N] [--draws N] "
                 "[--branches] [--fixed] [--constants uniform|push|storage]\n");
    return 2;
  }
  std::string why;
  std::unique_ptr<gfx::Device> device = gfx::Device::Create(gfx::DeviceCreateInfo{}, &why);
  if (!device) {
    std::fprintf(stderr, "no Vulkan device: %s\n", why.c_str());
    return 1;
  }
  auto shader = [&](const char* name, gfx::ShaderStage stage, std::span<const uint32_t> words) {
    gfx::ShaderDesc desc;
    desc.name = name;
    desc.stage = stage;
    desc.spirv = words;
    return device->CreateShader(desc);
  };
  auto vs = shader("probe vs", gfx::SHADER_TYPE_VERTEX, kProbeVertexShader);
  // The straight shader is the control run of the uniform block.
  if (!options.branches) options.source = Source::kUniform;
  const std::span<const uint32_t> branching =
      options.source == Source::kPush      ? std::span<const uint32_t>(kBranchingPushPixelShader)
      : options.source == Source::kStorage ? std::span<const uint32_t>(kBranchingStoragePixelShader)
                                           : std::span<const uint32_t>(kBranchingPixelShader);
  auto ps = options.branches ? shader("branching ps", gfx::SHADER_TYPE_PIXEL, branching)
                             : shader("straight ps", gfx::SHADER_TYPE_PIXEL, kStraightPixelShader);
  std::unique_ptr<gfx::Pipeline> pipeline =
      vs && ps ? MakePipeline(*device, *vs, *ps, options.source) : nullptr;
  const Constants values;
  // Push constants need no buffer; a storage buffer is written once.
  if (options.source == Source::kStorage) options.fixed = true;
  const bool pushed = options.source == Source::kPush;
  auto block = device->CreateBuffer(
      gfx::BufferDesc{"constants", sizeof(Constants),
                      options.source == Source::kStorage ? uint32_t{gfx::BIND_SHADER_RESOURCE}
                                                         : uint32_t{gfx::BIND_UNIFORM_BUFFER},
                      options.fixed ? gfx::Usage::Default : gfx::Usage::Dynamic},
      options.fixed ? &values : nullptr);
  gfx::TextureDesc target_desc;
  target_desc.name = "probe target";
  target_desc.width = target_desc.height = 64;
  target_desc.format = gfx::TextureFormat::RGBA8_UNORM;
  target_desc.bind_flags = gfx::BIND_RENDER_TARGET;
  auto target = device->CreateTexture(target_desc);
  if (!pipeline || !block || !target) {
    std::fprintf(stderr, "could not make the probe's pipeline, block or target\n");
    return 1;
  }
  auto binding = pipeline->CreateResourceBinding();
  if (!pushed) binding->Set(0, block.get());
  gfx::TextureView* view = target->GetDefaultView(gfx::ViewType::RenderTarget);
  gfx::Context& context = device->ImmediateContext();
  static constexpr const char* kSources[] = {"a uniform block", "push constants",
                                             "a storage buffer"};
  std::printf("shader_constants_probe: %s shader, constants in %s, %s, %ld draws a frame\n",
              options.branches ? "branching" : "straight",
              kSources[static_cast<int>(options.source)],
              pushed          ? "pushed before each draw"
              : options.fixed ? "written once"
                              : "rewritten every frame",
              options.draws);
  for (long frame = 1; frame <= options.frames; ++frame) {
    if (!options.fixed && !pushed) context.WriteDynamic(*block, &values, sizeof(values));
    context.SetRenderTargets({&view, 1}, nullptr);
    context.SetViewport({0, 0, 64, 64, 0, 1});
    context.SetPipeline(*pipeline);
    for (long draw = 0; draw < options.draws; ++draw) {
      if (pushed) {
        // Each draw pushes its own words (the context skips a repeat of the same ones).
        Constants words = values;
        words.unused = static_cast<float>(draw);
        context.SetInlineConstants(gfx::SHADER_TYPE_PIXEL, 0, sizeof(words), &words);
      } else {
        context.CommitResources(*binding);
      }
      context.Draw(3);
    }
    if (!context.FlushAndWait(10'000'000'000ull)) {
      std::fprintf(stderr, "frame %ld did not finish\n", frame);
      return 1;
    }
    context.FinishFrame();
    if (frame == 1 || frame % options.every == 0)
      std::printf("frame %ld: resident %ld KB, mappings %ld\n", frame, StatusKib("VmRSS:"),
                  Mappings());
    std::fflush(stdout);
  }
  return 0;
}
