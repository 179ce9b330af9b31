// The scene the draw path's benchmarks draw: the stand-in title's triangle
// (its plain and indexed forms) into a 1280 x 720 target, on a device of its
// own, with the registers the title sets for it.
#pragma once

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "commands/command.h"
#include "device/device.h"
#include "draw/draw_path.h"
#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"
#include "state/state_tracker.h"
#include "targets/render_targets.h"

namespace draw_bench {

// The title's shaders (values as the disassembly gives them): vfetch r1.xyz1
// from vf95, oPos = r1; oC0 = c0.
constexpr uint32_t kVertexShader[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};
constexpr uint32_t kVertexData = 0x00200000, kIndexData = 0x00201000;

inline cindral::ShaderProgram Program(const uint32_t* words, size_t count) {
  cindral::ShaderProgram p;
  for (size_t i = 0; i < count; ++i)
    p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = XXH3_64bits(p.microcode.data(), p.microcode.size() * 4);
  return p;
}

inline void StoreBig(duv::memory::Memory& memory, uint32_t physical, uint32_t value) {
  const uint32_t big = __builtin_bswap32(value);
  std::memcpy(memory.TranslatePhysical(physical), &big, 4);
}

struct DrawScene {
  std::unique_ptr<duv::memory::Memory> memory = duv::memory::Memory::Create();
  cindral::Device device;
  std::unique_ptr<duv::graphics::RegisterFile> regs =
      std::make_unique<duv::graphics::RegisterFile>();
  cindral::ShaderProgram vs = Program(kVertexShader, std::size(kVertexShader));
  cindral::ShaderProgram ps = Program(kPixelShader, std::size(kPixelShader));
  std::shared_ptr<gfx::Texture> color;
  cindral::HostTarget target;
  uint64_t frame = 0;

  ~DrawScene() {
    if (device.RenderDevice()) device.RenderDevice()->IdleGPU();
  }

  // The device, the target, the triangle's vertices and indices in guest
  // memory and the registers of its plain form; false when one cannot be had.
  bool Set() {
    if (!memory || !device.Create(gfx::NativeWindow{}, false, 4)) return false;
    cindral::CindralMapGuestMemory() = false;
    gfx::TextureDesc desc;
    desc.name = "bench target";
    desc.width = 1280;
    desc.height = 720;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    color = device.RenderDevice()->CreateTexture(desc);
    if (!color) return false;
    target.texture = color;
    target.target_view = color->GetDefaultView(gfx::ViewType::RenderTarget);
    target.host_width = target.guest_width = 1280;
    target.host_height = target.guest_height = 720;
    target.host_format = desc.format;

    const float triangle[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    for (int i = 0; i < 9; ++i)
      StoreBig(*memory, kVertexData + 4 * i, std::bit_cast<uint32_t>(triangle[i]));
    const uint16_t indices[4] = {0x0000, 0x0100, 0x0200, 0};  // 0, 1, 2 big-endian
    std::memcpy(memory->TranslatePhysical(kIndexData), indices, sizeof(indices));

    uint32_t* r = regs->values;
    r[0x2000] = 1280;        // RB_SURFACE_INFO: pitch
    r[0x2208] = 4;           // RB_MODECONTROL: colour and depth
    r[0x2104] = 0xF;         // RB_COLOR_MASK
    r[0x2201] = 0x00010001;  // RB_BLENDCONTROL0: ONE, ZERO
    r[0x2100] = 0xFFFFFF;    // VGT_MAX_VTX_INDX
    r[0x2180] = 0x00030001;  // SQ_PROGRAM_CNTL
    r[0x2206] = 0x43F;       // PA_CL_VTE_CNTL
    const float viewport[6] = {640, 640, -360, 360, 1, 0};
    for (int i = 0; i < 6; ++i)
      r[0x210F + i] = std::bit_cast<uint32_t>(viewport[i]);
    r[0x200F] = 1280 | (720u << 16);  // PA_SC_SCREEN_SCISSOR_BR
    // Vertex fetch constant 95: guest memory, three floats a vertex, 8-in-32 swap.
    r[0x4800 + 2 * 95] = kVertexData | 3;
    r[0x4800 + 2 * 95 + 1] = (9 << 2) | 2;  // nine words, 8-in-32 swap
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
      r[0x4400 + i] = std::bit_cast<uint32_t>(red[i]);
    SetForm(0);
    return true;
  }
  // 0: three vertices, auto-index; 1: three 16-bit indices from guest memory.
  void SetForm(int form) {
    uint32_t* r = regs->values;
    if (form == 0) {
      r[0x21FC] = 4 | (2u << 6) | (3u << 16);  // triangle list, auto index, 3
    } else {
      r[0x21FC] = 4 | (0u << 6) | (3u << 16);  // DMA indices
      r[0x21FA] = kIndexData;                  // VGT_DMA_BASE
      r[0x21FB] = 3 | (1u << 30);              // VGT_DMA_SIZE: 8-in-16 swap
    }
  }
  bool Draw(cindral::DrawPath& path) {
    const std::array<cindral::HostTarget*, 5> targets{&target, nullptr, nullptr, nullptr, nullptr};
    return path.Draw(&vs, &ps, {}, {}, targets, true);
  }
  // Ends the frame once the GPU has drawn it.
  void EndFrame(cindral::DrawPath& path) {
    gfx::Context& context = *device.ImmediateContext();
    context.Flush();
    device.RenderDevice()->IdleGPU();
    context.FinishFrame();
    device.RenderDevice()->ReleaseStaleResources();
    path.EndFrame(++frame);
  }
};

}  // namespace draw_bench
