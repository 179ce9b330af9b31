// The game class's own rules: the tap gate and the game's description.
#include <gtest/gtest.h>

#include "tamba_app/game_profile.h"
#include "tamba_app/tamba_app.h"

namespace tamba {
namespace {

TEST(TapGate, OpenForAQuarterSecondAfterTheStamp) {
  constexpr int64_t kStamp = 5'000'000'000;
  struct Case {
    const char* name;
    int64_t stamp;
    int64_t now;
    bool open;
  };
  const Case cases[] = {
      {"never stamped", 0, 100, false},
      {"just stamped", kStamp, kStamp, true},
      {"249 ms after", kStamp, kStamp + 249'999'999, true},
      {"250 ms after", kStamp, kStamp + 250'000'000, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TapGateOpenAt(c.stamp, c.now), c.open) << c.name;
}

TEST(GameProfile, OneRecordWithEveryDeviceOffset) {
  const cindral::Profile& profile = GameProfile();
  EXPECT_EQ(&profile, &GameProfile());
  const cindral::DeviceLayout& d = profile.device;
  for (uint32_t offset :
       {d.vs_constants_dirty, d.ps_constants_dirty, d.fetch_constants_dirty, d.command_buffer_write,
        d.fetch_constants, d.vs_float_constants, d.ps_float_constants, d.bool_loop_constants}) {
    EXPECT_NE(offset, cindral::kAbsentOffset);
  }
  // The ranges end with an empty record, and the registers they copy lie
  // inside the device before its object pointers.
  EXPECT_EQ(profile.register_ranges[7].count, 0);
  for (int i = 0; i < 7; ++i) {
    const cindral::RegisterRange& range = profile.register_ranges[i];
    EXPECT_GT(range.count, 0) << i;
    EXPECT_LE(range.device_offset + 4u * range.count, profile.objects.unassigned1) << i;
  }
  EXPECT_EQ(profile.title_id, 0x3C710D2Eu);
  ASSERT_EQ(profile.shader_file_count, 1u);
  EXPECT_STREQ(profile.shader_files[0], "data/compressed/FXFILES/MaterialLibrary.bin.xen");
}

}  // namespace
}  // namespace tamba
