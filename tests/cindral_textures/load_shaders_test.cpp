// The 22 load modules: the slots, names and parameters the loads use, each
// a valid Vulkan compute module with the resources the loads bind by name.
#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

#include <string>

#include "textures/guest_textures.h"

namespace {

// Holds the load shader table to a fixed list of rows, one for each filled slot. The count of
// named slots is checked first, so a module added without a row here fails. Then each row looks up
// its slot, compares the parameters, and has SPIRV-Tools validate the module and turn it into
// text, which is searched for the resource names and the workgroup size.
TEST(LoadShaders, SlotsNamesAndParameters) {
  struct Row {
    uint32_t slot;
    const char* name;
    uint32_t alignment, host_bytes, blocks;
  };
  const Row rows[] = {
      {0, "texture_load_8bpb_cs", 8, 1, 16},
      {1, "texture_load_16bpb_cs", 16, 2, 16},
      {2, "texture_load_32bpb_cs", 16, 4, 8},
      {3, "texture_load_64bpb_cs", 16, 8, 4},
      {4, "texture_load_128bpb_cs", 16, 16, 2},
      {5, "texture_load_r5g5b5a1_b5g5r5a1_cs", 16, 2, 16},
      {7, "texture_load_r5g6b5_rgba8_cs", 16, 4, 16},
      {8, "texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs", 16, 2, 16},
      {11, "texture_load_r4g4b4a4_rgba8_cs", 16, 4, 16},
      {13, "texture_load_gbgr8_rgb8_cs", 16, 8, 8},
      {15, "texture_load_bgrg8_rgb8_cs", 16, 8, 8},
      {16, "texture_load_r10g11b11_rgba16_cs", 16, 8, 8},
      {18, "texture_load_r11g11b10_rgba16_cs", 16, 8, 8},
      {26, "texture_load_dxt1_rgba8_cs", 16, 4, 4},
      {27, "texture_load_dxt3_rgba8_cs", 16, 4, 2},
      {28, "texture_load_dxt5_rgba8_cs", 16, 4, 2},
      {29, "texture_load_dxn_rg8_cs", 16, 2, 2},
      {30, "texture_load_dxt3a_cs", 16, 1, 4},
      {33, "texture_load_dxt5a_r8_cs", 16, 1, 4},
      {34, "texture_load_ctx1_cs", 16, 2, 4},
      {35, "texture_load_depth_unorm_cs", 16, 4, 8},
      {36, "texture_load_depth_float_cs", 16, 4, 8},
  };
  uint32_t modules = 0;
  // A slot without a module has a null name and is not counted, which is how gaps in the numbering
  // are told from modules.
  for (uint32_t slot = 0; slot < cindral::kLoadShaderSlots; ++slot) {
    if (cindral::LoadShader(slot).name) ++modules;
  }
  EXPECT_EQ(modules, 22u);
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                               const char* message) { messages += std::string(message) + "\n"; });
  for (const Row& row : rows) {
    const cindral::LoadShaderInfo& info = cindral::LoadShader(row.slot);
    ASSERT_NE(info.name, nullptr) << row.slot;
    EXPECT_STREQ(info.name, row.name);
    EXPECT_EQ(info.source_alignment, row.alignment) << row.name;
    EXPECT_EQ(info.host_bytes_per_block, row.host_bytes) << row.name;
    // The table stores the logarithm, so a row of 16 blocks expects a stored 4.
    EXPECT_EQ(1u << info.blocks_per_invocation_log2, row.blocks) << row.name;
    // Cleared for each row, so a failure prints only this module's validator messages.
    messages.clear();
    EXPECT_TRUE(tools.Validate(info.spirv.data(), info.spirv.size())) << row.name << messages;
    std::string text;
    ASSERT_TRUE(tools.Disassemble(info.spirv.data(), info.spirv.size(), &text));
    // The quotes are part of the search, so a longer name that merely contains one of these does
    // not match.
    for (const char* name : {"\"XeTextureLoadSource\"", "\"XeTextureLoadDest\"",
                             "\"XeTextureLoadConstants\"", "LocalSize 4 32 1"}) {
      EXPECT_NE(text.find(name), std::string::npos) << row.name << " lacks " << name;
    }
  }
  // Slot 6 is a gap between rows 5 and 7, and 37 lies just past the last module at 36.
  EXPECT_EQ(cindral::LoadShader(6).name, nullptr);
  EXPECT_EQ(cindral::LoadShader(37).name, nullptr);
}

}  // namespace
