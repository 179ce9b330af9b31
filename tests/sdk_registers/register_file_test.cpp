/*
 * Tests the register table and the storage for register values. Literal cases pin down names and
 * value types at the edges of register blocks, and a walk over RegisterNames then checks each
 * listed entry against GetRegisterInfo, so the list and the lookup cannot drift apart. The last
 * test reads the storage both as integers and as floats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "duv/graphics/register_file.h"

namespace duv::graphics {
namespace {

TEST(RegisterFile, NamesAndTypesTable) {
  struct Case {
    uint32_t index;
    const char* name;
    RegisterValueType type;
  };
  const Case cases[] = {
      {0x0000, "RBBM_RTL_RELEASE", RegisterValueType::kU32},
      {0x04C0, "CP_RT0_COMMAND", RegisterValueType::kU32},
      {0x0518, "CP_RT14_RADR", RegisterValueType::kU32},
      {0x051E, "CP_RT15_BADR", RegisterValueType::kU32},
      {0x051F, "CP_RT15_SIZE", RegisterValueType::kU32},
      {0x2000, "RB_SURFACE_INFO", RegisterValueType::kU32},
      {0x2105, "RB_BLEND_RED", RegisterValueType::kFloat},
      {0x210F, "PA_CL_VPORT_XSCALE", RegisterValueType::kFloat},
      {0x21FC, "VGT_DRAW_INITIATOR", RegisterValueType::kU32},
      {0x2388, "PA_CL_UCP_0_X", RegisterValueType::kFloat},
      {0x239F, "PA_CL_UCP_5_W", RegisterValueType::kFloat},
      {0x2384, "PA_CL_POINT_X_RAD", RegisterValueType::kFloat},
      {0x4000, "SHADER_CONSTANT_000_X", RegisterValueType::kFloat},
      {0x47FF, "SHADER_CONSTANT_511_W", RegisterValueType::kFloat},
      {0x4800, "SHADER_CONSTANT_FETCH_00_0", RegisterValueType::kU32},
      {0x48BF, "SHADER_CONSTANT_FETCH_31_5", RegisterValueType::kU32},
      {0x4900, "SHADER_CONSTANT_BOOL_000_031", RegisterValueType::kU32},
      {0x4907, "SHADER_CONSTANT_BOOL_224_255", RegisterValueType::kU32},
      {0x4908, "SHADER_CONSTANT_LOOP_00", RegisterValueType::kU32},
      {0x4927, "SHADER_CONSTANT_LOOP_31", RegisterValueType::kU32},
      {0x5002, "SHADER_CONSTANT_FLUSH_FETCH_2", RegisterValueType::kU32},
  };
  for (const Case& c : cases) {
    const RegisterInfo* info = RegisterFile::GetRegisterInfo(c.index);
    ASSERT_NE(info, nullptr) << std::hex << c.index;
    EXPECT_STREQ(info->name, c.name);
    EXPECT_EQ(info->type, c.type) << c.name;
  }
  // An index without a name must give null, whether it lies just past a block (0x4928 follows the
  // last loop constant at 0x4927) or at the very end of the 32-bit range.
  for (uint32_t unnamed : {0x0003u, 0x4928u, 0x5003u, 0xFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(RegisterFile::GetRegisterInfo(unnamed), nullptr) << std::hex << unnamed;
  }
}

TEST(RegisterFile, TheListAgreesWithTheLookup) {
  const auto names = RegisterNames();
  ASSERT_EQ(names.size(), 3434u);
  std::set<std::string> distinct;
  uint32_t previous = 0;
  int floats = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Indices must rise strictly, which also rules out duplicates; the first entry has no
    // predecessor to compare with.
    if (i > 0) {
      EXPECT_GT(names[i].index, previous);
    }
    previous = names[i].index;
    const RegisterInfo* info = RegisterFile::GetRegisterInfo(names[i].index);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, names[i].name);
    distinct.insert(names[i].name);
    floats += info->type == RegisterValueType::kFloat;
  }
  EXPECT_EQ(distinct.size(), 3434u);
  // 2048 is 512 shader constants of 4 components, 24 is 6 clip planes of 4, and 32 covers the
  // remaining float registers.
  EXPECT_EQ(floats, 2048 + 24 + 32);
}

TEST(RegisterFile, StartsAtZero) {
  static RegisterFile file;
  for (uint32_t i = 0; i < RegisterFile::kRegisterCount; ++i) {
    ASSERT_EQ(file.values[i], 0u);
    ASSERT_EQ(file.GetFloat(i), 0.0f);
  }
  // One register changed in the copy must show in a comparison of the raw bytes.
  RegisterFile copy = file;
  copy.values[0x5002] = 1;
  EXPECT_NE(std::memcmp(&copy, &file, sizeof file), 0);
}

}  // namespace
}  // namespace duv::graphics
