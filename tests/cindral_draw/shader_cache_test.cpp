// The shader cache: analyses once per program (failures remembered), one
// translation job per (shader, modification) on the workers, host shaders
// whose state the caller reads after the worker made them, and translations
// that fail answered "none" for good.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../gfx/gpu_fixture.h"
#include "draw/shader_cache.h"
#include "draw/spirv_bindings.h"
#include "duv/cvar.h"
#include "duv/graphics/options.h"
#include "duv/log_capture.h"
#include "gfx/device.h"

namespace cindral {
namespace {

// The stand-in title's shaders as the guest holds them (big-endian words).
// vfetch r1.xyz1 from vf95; oPos = r1.
constexpr uint32_t kVertexShader[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};
// oC0 = c0.
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};

std::vector<uint32_t> GuestOrder(const uint32_t* words, size_t count) {
  std::vector<uint32_t> out(words, words + count);
  for (uint32_t& w : out)
    w = __builtin_bswap32(w);
  return out;
}

TEST(ShaderCacheWorkers, OneBelowFourHardwareThreadsElseTwoUnlessGiven) {
  EXPECT_EQ(TranslationWorkerCount(0, 1), 1u);
  EXPECT_EQ(TranslationWorkerCount(0, 3), 1u);
  EXPECT_EQ(TranslationWorkerCount(0, 4), 2u);
  EXPECT_EQ(TranslationWorkerCount(0, 64), 2u);
  EXPECT_EQ(TranslationWorkerCount(3, 64), 3u);
}

TEST(ShaderCacheFeatures, TheDeviceGivesTheSpirvVersionAndTheStorageRange) {
  EXPECT_EQ(TranslatorFeaturesFor(VK_API_VERSION_1_3, 1u << 27).spirv_version_word, 0x10500u);
  EXPECT_EQ(TranslatorFeaturesFor(VK_API_VERSION_1_2, 1u << 27).spirv_version_word, 0x10500u);
  EXPECT_EQ(TranslatorFeaturesFor(VK_API_VERSION_1_1, 1u << 27).spirv_version_word, 0x10300u);
  EXPECT_EQ(TranslatorFeaturesFor(VK_API_VERSION_1_0, 1u << 27).spirv_version_word, 0x10000u);
  const auto f = TranslatorFeaturesFor(VK_API_VERSION_1_3, 1u << 27);
  EXPECT_EQ(f.storage_buffer_range_limit, 1u << 27);
  EXPECT_TRUE(f.host_32bit_indices);
  EXPECT_FALSE(f.host_texture_swizzle);
  EXPECT_FALSE(f.vertex_memory_writes);
}

TEST(ShaderCacheAnalysis, AFailedAnalysisIsLoggedOnceAndRemembered) {
  // A dump folder that cannot be made fails the analysis.
  const std::string dump_folder = duv::cvar::Query<std::string>("dump_shaders");
  ASSERT_TRUE(duv::cvar::SetFlagByName("dump_shaders", "/proc/no-such-folder/shaders"));
  duv::graphics::NoteOptionChange();
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(nullptr, 1, 1, true, 1));
  const std::vector<uint32_t> words = GuestOrder(kPixelShader, std::size(kPixelShader));
  duv::ScopedLogCapture capture;
  bool failed = false;
  EXPECT_EQ(cache.Get(1, words.data(), uint32_t(words.size()), 0x1234, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(cache.Get(1, words.data(), uint32_t(words.size()), 0x1234, &failed), nullptr);
  EXPECT_FALSE(failed);  // only the call that failed says so
  ASSERT_TRUE(duv::cvar::SetFlagByName("dump_shaders", dump_folder));
  duv::graphics::NoteOptionChange();
  ASSERT_EQ(duv::cvar::Query<std::string>("dump_shaders"), dump_folder);
  const auto errors = capture.Texts("core", spdlog::level::err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      errors[0].rfind("[cindral] pixel shader 0000000000001234 (6 dwords): analysis failed: ", 0),
      0u)
      << errors[0];
  EXPECT_EQ(cache.TakeStats().analyses, 1u);
  EXPECT_EQ(cache.Find(1, 0x1234), nullptr);
}

class ShaderCacheGpu : public gfx_test::GpuTest {};

TEST_F(ShaderCacheGpu, TranslationsAreMadeOnceOnTheWorkersAndBindInSetZero) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_.get(), 1, 1, true, 2));
  EXPECT_EQ(cache.WorkerCount(), 2u);
  const std::vector<uint32_t> vs_words = GuestOrder(kVertexShader, std::size(kVertexShader));
  const std::vector<uint32_t> ps_words = GuestOrder(kPixelShader, std::size(kPixelShader));
  duv::ScopedLogCapture analysis_log;
  ShaderCache::SpirvShader* vs =
      cache.GetByWords(0, vs_words.data(), uint32_t(vs_words.size()), nullptr);
  ShaderCache::SpirvShader* ps =
      cache.GetByWords(1, ps_words.data(), uint32_t(ps_words.size()), nullptr);
  for (const std::string& line : analysis_log.Texts("core", spdlog::level::err))
    ADD_FAILURE() << line;
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(cache.Find(0, vs->ucode_hash()), vs);
  EXPECT_EQ(cache.ShaderCount(), 2u);

  const uint64_t vs_mod = cache.translator().DefaultVertexShaderModification(0, 0);
  const uint64_t ps_mod = cache.translator().DefaultPixelShaderModification(0);
  // Asked twice before a worker could finish: one job, both pending or ready.
  bool pending = false;
  const HostShader* first = cache.RequestTranslation(vs, vs_mod, &pending);
  const bool first_pending = pending;
  const HostShader* second = cache.RequestTranslation(vs, vs_mod, &pending);
  EXPECT_TRUE(first_pending || first);
  EXPECT_TRUE(pending || second);
  cache.RequestTranslation(ps, ps_mod, &pending);
  cache.WaitIdle();
  EXPECT_EQ(cache.TakeStats().jobs, 2u);

  const HostShader* vs_host = cache.RequestTranslation(vs, vs_mod, &pending);
  const HostShader* ps_host = cache.RequestTranslation(ps, ps_mod, &pending);
  ASSERT_NE(vs_host, nullptr);
  ASSERT_NE(ps_host, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_EQ(cache.TakeStats().jobs, 0u);  // nothing queued again
  ASSERT_NE(vs_host->shader, nullptr);
  // The vertex shader reads guest memory and the system constants; the pixel
  // shader its float constants; all of them at gfx's bindings of set 0.
  auto has = [](const HostShader& h, uint32_t binding, gfx::ResourceKind kind) {
    for (const FlatResource& r : h.resources)
      if (r.binding == binding && r.kind == kind) return true;
    return false;
  };
  EXPECT_TRUE(has(*vs_host, flat::kSharedMemory, gfx::ResourceKind::StorageBuffer));
  EXPECT_TRUE(has(*vs_host, flat::kSystemConstants, gfx::ResourceKind::UniformBuffer));
  EXPECT_TRUE(has(*ps_host, flat::kFloatConstantsPixel, gfx::ResourceKind::UniformBuffer));
  EXPECT_FALSE(has(*ps_host, flat::kFloatConstantsVertex, gfx::ResourceKind::UniformBuffer));
}

TEST_F(ShaderCacheGpu, AShaderThatCannotBeTranslatedAnswersNoneForGood) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_.get(), 1, 1, true, 1));
  // The control-flow pair alone: its exec names a slot past the microcode.
  const std::vector<uint32_t> words = GuestOrder(kPixelShader, 3);
  ShaderCache::SpirvShader* ps = cache.GetByWords(1, words.data(), 3, nullptr);
  ASSERT_NE(ps, nullptr);
  duv::ScopedLogCapture capture;
  bool pending = false;
  const uint64_t mod = cache.translator().DefaultPixelShaderModification(0);
  cache.RequestTranslation(ps, mod, &pending);
  cache.WaitIdle();
  EXPECT_EQ(cache.RequestTranslation(ps, mod, &pending), nullptr);
  EXPECT_FALSE(pending);
  EXPECT_EQ(cache.RequestTranslation(ps, mod, &pending), nullptr);
  cache.WaitIdle();
  EXPECT_EQ(cache.TakeStats().jobs, 1u);  // never tried again
  bool logged = false;
  for (const std::string& line : capture.Texts("core", spdlog::level::err)) {
    logged |= line.find("[cindral] pixel shader ") == 0 &&
              line.find(": translation failed") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace cindral
