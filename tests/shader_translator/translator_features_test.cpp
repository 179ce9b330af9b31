// Translator features from device descriptions and the modification words.
#include <gtest/gtest.h>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {
namespace {

using Translator = SpirvShaderTranslator;

// The bool constructor drives the features to one of two extremes, and other tests start from the
// false one and raise single fields. The version words are SPIR-V's own encoding, major in bits 16
// to 23 and minor in bits 8 to 15, so 0x00010500 is 1.5. The false range limit, 0x08000000, is 128
// MiB, the smallest storage buffer range Vulkan lets a device report.
TEST(TranslatorFeatures, AllOrNothing) {
  Translator::Features all(true);
  EXPECT_EQ(all.spirv_version_word, 0x00010500u);
  EXPECT_EQ(all.storage_buffer_range_limit, 0xFFFFFFFFu);
  EXPECT_TRUE(all.preserve_float_specials);
  EXPECT_TRUE(all.sample_mask_writes);
  Translator::Features none(false);
  EXPECT_EQ(none.spirv_version_word, 0x00010000u);
  EXPECT_EQ(none.storage_buffer_range_limit, 0x08000000u);
  EXPECT_FALSE(none.host_32bit_indices);
  EXPECT_FALSE(none.kill_demotes_to_helper);
}

// Vulkan packs the major version from bit 22 and the minor from bit 12, so 0x00401000 is 1.1. The
// extension lifts 1.0 and 1.1 devices to SPIR-V 1.4 but must not lower a 1.2 device from 1.5, and
// 1.3 stays at 1.5 too.
TEST(TranslatorFeatures, SpirvVersionFromDevice) {
  struct Case {
    const char* name;
    uint32_t api_version;
    bool spirv_1_4;
    uint32_t expected;
  } cases[] = {
      {"1.1 without the extension", 0x00401000, false, 0x00010300},
      {"1.1 with the extension", 0x00401000, true, 0x00010400},
      {"1.0 without the extension", 0x00400000, false, 0x00010000},
      {"1.0 with the extension", 0x00400000, true, 0x00010400},
      {"1.2", 0x00402000, false, 0x00010500},
      {"1.2 with the extension", 0x00402000, true, 0x00010500},
      {"1.3", 0x00403000, false, 0x00010500},
  };
  for (const Case& c : cases) {
    SpirvDeviceDescription device;
    device.api_version = c.api_version;
    device.spirv_1_4_extension = c.spirv_1_4;
    device.max_storage_buffer_range = 0x12345678;
    Translator::Features features(device);
    EXPECT_EQ(features.spirv_version_word, c.expected) << c.name;
    EXPECT_EQ(features.storage_buffer_range_limit, 0x12345678u) << c.name;
  }
}

TEST(TranslatorModification, DefaultWordsKeepTheLowBits) {
  Translator translator(Translator::Features(false));
  // Both arguments overflow their fields: 300 is 0x12C, whose low eight bits are 44, and 0x1A
  // keeps its low four bits, 0xA. Without the masking, the excess bits would spill into
  // neighbouring fields.
  uint64_t vertex = translator.DefaultVertexShaderModification(300, 0x1A);
  EXPECT_EQ(vertex, (uint64_t{44} << 17) | (uint64_t{0xA} << 32));
  EXPECT_EQ(translator.DefaultPixelShaderModification(0x1FF), uint64_t{0xFF} << 32);
  Translator::VertexModification decoded{vertex};
  EXPECT_EQ(decoded.register_count(), 44u);
  EXPECT_EQ(decoded.host_stage_kind(), Translator::HostStageKind::kRectangleList);
}

TEST(TranslatorModification, ClipAndCullDistanceCounts) {
  // clip_plane_count 3, clip_planes_as_cull, kill_as_cull_distance.
  Translator::VertexModification m{(uint64_t{3} << 25) | (uint64_t{1} << 28) | (uint64_t{1} << 29)};
  // The cull flag moves all three clip planes to the cull side, where the kill distance adds one
  // more: 3 + 1 = 4.
  EXPECT_EQ(m.clip_distance_count(), 0u);
  EXPECT_EQ(m.cull_distance_count(), 4u);
  Translator::VertexModification clip{uint64_t{5} << 25};
  EXPECT_EQ(clip.clip_distance_count(), 5u);
  EXPECT_EQ(clip.cull_distance_count(), 0u);
}

TEST(TranslatorModification, UnknownHostStageKindIsAVertexShader) {
  // These values fit the four-bit field but name no stage kind, so decoding has to fall back.
  for (uint64_t kind : {7u, 11u, 15u}) {
    Translator::VertexModification m{kind << 32};
    EXPECT_EQ(m.host_stage_kind(), Translator::HostStageKind::kVertex) << kind;
  }
}

TEST(TranslatorModification, PixelFields) {
  // The register count fills bits 32 to 39, directly below the enable bit at 40. The low word
  // holds two 16-bit masks, passed interpolators below centroid ones.
  Translator::PixelModification m{(uint64_t{1} << 40) | (uint64_t{9} << 41) | (uint64_t{3} << 46) |
                                  (uint64_t{8} << 32) | 0x00050003};
  EXPECT_TRUE(m.generated_values_enabled());
  EXPECT_EQ(m.generated_values_register(), 9u);
  EXPECT_EQ(m.depth_handling(), 3u);
  EXPECT_EQ(m.register_count(), 8u);
  EXPECT_EQ(m.passed_interpolators(), 3u);
  EXPECT_EQ(m.centroid_interpolators(), 5u);
}

}  // namespace
}  // namespace duv::graphics
