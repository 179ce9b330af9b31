// A gfx-only loop for tools/long_runs/long_runs.py's "driver" run: draws one
// full-target triangle a frame, for --frames frames, with a pixel shader whose
// branches depend on a word of its uniform block (as the translated game
// shaders' alpha test and colour curve do), and prints its resident memory
// and its count of memory mappings every --every frames.
//
//   shader_constants_probe [--frames N] [--every N] [--branches] [--fixed]
//
// --branches  the shader branches on the block's flags word; otherwise the
//             same arithmetic runs without the branches (the control run).
// --fixed     the block is written once and the same binding is committed
//             every frame; otherwise the block is rewritten every frame,
//             with the same values, as a renderer's per-draw constants are.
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

struct Options {
  long frames = 3000, every = 500;
  bool branches = false, fixed = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--branches") {
      options.branches = true;
    } else if (arg == "--fixed") {
      options.fixed = true;
    } else if ((arg == "--frames" || arg == "--every") && i + 1 < argc) {
      const long value = std::atol(argv[++i]);
      if (value <= 0) return false;
      (arg == "--frames" ? options.frames : options.every) = value;
    } else {
      return false;
    }
  }
  return true;
}

std::unique_ptr<gfx::Pipeline> MakePipeline(gfx::Device& device, const gfx::Shader& vs,
                                            const gfx::Shader& ps) {
  gfx::GraphicsPipelineDesc desc;
  desc.name = "probe";
  desc.vertex_shader = &vs;
  desc.pixel_shader = &ps;
  desc.num_render_targets = 1;
  desc.rtv_formats[0] = gfx::TextureFormat::RGBA8_UNORM;
  desc.cull_mode = gfx::CullMode::None;
  desc.depth_enable = false;
  gfx::PipelineVariable constants;
  constants.name = "Constants";
  constants.binding = 0;
  constants.kind = gfx::ResourceKind::UniformBuffer;
  constants.type = gfx::VariableType::Mutable;
  desc.variables.push_back(constants);
  return device.CreateGraphicsPipeline(desc);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: shader_constants_probe [--frames N] [--every N] [--branches] "
                 "[--fixed]\n");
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
  auto ps = options.branches ? shader("branching ps", gfx::SHADER_TYPE_PIXEL, kBranchingPixelShader)
                             : shader("straight ps", gfx::SHADER_TYPE_PIXEL, kStraightPixelShader);
  std::unique_ptr<gfx::Pipeline> pipeline = vs && ps ? MakePipeline(*device, *vs, *ps) : nullptr;
  const Constants values;
  auto block = device->CreateBuffer(
      gfx::BufferDesc{"constants", sizeof(Constants), gfx::BIND_UNIFORM_BUFFER,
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
  binding->Set(0, block.get());
  gfx::TextureView* view = target->GetDefaultView(gfx::ViewType::RenderTarget);
  gfx::Context& context = device->ImmediateContext();
  std::printf("shader_constants_probe: %s shader, block %s\n",
              options.branches ? "branching" : "straight",
              options.fixed ? "written once" : "rewritten every frame");
  for (long frame = 1; frame <= options.frames; ++frame) {
    if (!options.fixed) context.WriteDynamic(*block, &values, sizeof(values));
    context.SetRenderTargets({&view, 1}, nullptr);
    context.SetViewport({0, 0, 64, 64, 0, 1});
    context.SetPipeline(*pipeline);
    context.CommitResources(*binding);
    context.Draw(3);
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
