// The launcher's gamepad housekeeping with controllers of SDL's virtual
// joystick driver: PS3 guitars mapped, the navigation gamepad kept and
// chosen, the description of what is connected.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../launcher_app/virtual_pad.h"
#include "launcher/controls/gamepads.h"

namespace {

using namespace launcher;
using launcher_test::VirtualPad;
using launcher_test::VirtualPadSpec;

// Each test runs with a fresh SDL and owns its virtual controllers through pads_. A typical test
// attaches a pad, calls RefreshGamepads and then asks which gamepads are open.
class Gamepads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  // The order matters: the launcher lets go of its open gamepads first, then the virtual devices
  // go, and SDL shuts down last because both of the earlier steps still call into it. Mappings
  // added in one test end with SDL_Quit and don't reach the next.
  void TearDown() override {
    CloseGamepads();
    pads_.clear();
    SDL_Quit();
  }
  // The reference stays good when later pads are attached, since the vector moves only the
  // unique_ptrs and not the pads. The check is an EXPECT because an ASSERT can't return from a
  // function that gives back a value.
  VirtualPad& Attach(const VirtualPadSpec& spec) {
    pads_.push_back(std::make_unique<VirtualPad>(spec));
    EXPECT_TRUE(pads_.back()->ok()) << pads_.back()->error();
    SDL_PumpEvents();
    return *pads_.back();
  }
  // Returns "" when the device has no mapping. SDL allocates the text, so it is copied and freed
  // here. A closing checksum field is "crc:", four digits and a comma, 9 characters, and is cut
  // only when it ends the text.
  std::string MappingOf(SDL_JoystickID id) {
    char* mapping = SDL_GameControllerMappingForDeviceIndex(DeviceIndexOf(id));
    std::string text = mapping != nullptr ? mapping : "";
    SDL_free(mapping);
    // SDL names the GUID's checksum field last; it is no part of the mapping.
    if (const size_t crc = text.rfind("crc:"); crc != std::string::npos && crc + 9 == text.size())
      text.erase(crc);
    return text;
  }
  std::vector<std::unique_ptr<VirtualPad>> pads_;
};

TEST_F(Gamepads, APs3GuitarWithoutAMappingGetsTheBuiltInOne) {
  VirtualPad& guitar = Attach(launcher_test::Ps3Guitar());
  EXPECT_TRUE(IsPs3Guitar(guitar.id()));
  // No mapping exists before the refresh, so the one found afterwards must come from
  // RefreshGamepads.
  EXPECT_FALSE(SDL_IsGameController(DeviceIndexOf(guitar.id())));
  RefreshGamepads();
  const std::string guid = JoystickGuidText(guitar.id());
  ASSERT_EQ(guid.size(), 32u);
  // SDL gives the mapping back behind the GUID it was added for.
  EXPECT_EQ(MappingOf(guitar.id()), guid + "," + std::string(kPs3GuitarMapping));
  EXPECT_EQ(OpenGamepads().size(), 1u);
  EXPECT_TRUE(IsNavGamepad(guitar.id()));
  // Refreshed again, the mapping holds: its x and y are not the patterns.
  RefreshGamepads();
  EXPECT_EQ(MappingOf(guitar.id()), guid + "," + std::string(kPs3GuitarMapping));
}

TEST_F(Gamepads, SdlsOwnGuitarMappingHasItsXAndYTradedOnce) {
  // The mapping is registered before the first refresh, so the launcher meets a guitar that SDL
  // already takes for a gamepad. x:b2 and y:b3 become x:b3 and y:b2. A second refresh finds
  // neither pattern and must not trade them back.
  VirtualPad& guitar = Attach(launcher_test::Ps3Guitar());
  const std::string guid = JoystickGuidText(guitar.id());
  const std::string body = "Guitar,a:b1,b:b2,x:b2,y:b3,start:b9,";
  // SDL returns 1 for a new mapping, 0 for an updated one and -1 on failure, hence the test for 0
  // or more.
  ASSERT_GE(SDL_GameControllerAddMapping((guid + "," + body).c_str()), 0);
  RefreshGamepads();
  EXPECT_EQ(MappingOf(guitar.id()), guid + ",Guitar,a:b1,b:b2,x:b3,y:b2,start:b9,");
  RefreshGamepads();
  EXPECT_EQ(MappingOf(guitar.id()), guid + ",Guitar,a:b1,b:b2,x:b3,y:b2,start:b9,");
}

TEST_F(Gamepads, AGuitarMappingWithoutThePatternsStaysAsItIs) {
  VirtualPad& guitar = Attach(launcher_test::Ps3Guitar());
  // Only y:b3 matches here. Trading needs x:b2 as well, so the text must come back unchanged.
  const std::string text = JoystickGuidText(guitar.id()) + ",Guitar,a:b1,x:b3,y:b3,";
  ASSERT_GE(SDL_GameControllerAddMapping(text.c_str()), 0);
  RefreshGamepads();
  EXPECT_EQ(MappingOf(guitar.id()), text);
}

// The correction works on the string in place and returns whether it changed anything. The two
// fields may stand in either order with others between them, but one without the other leaves the
// text alone.
TEST_F(Gamepads, CorrectionTable) {
  const struct {
    const char* in;
    const char* out;
    bool changed;
  } cases[] = {
      {"g,n,x:b2,y:b3,", "g,n,x:b3,y:b2,", true},
      {"g,n,y:b3,a:b0,x:b2,", "g,n,y:b2,a:b0,x:b3,", true},
      {"g,n,x:b2,y:b4,", "g,n,x:b2,y:b4,", false},
      {",x:b2", ",x:b2", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(CorrectPs3GuitarMapping(text), c.changed) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST_F(Gamepads, TheNavigationGamepadStaysWhileConnected) {
  VirtualPad& first = Attach(launcher_test::XboxOnePad());
  VirtualPad& second = Attach(launcher_test::Ps4Pad());
  RefreshGamepads();
  EXPECT_EQ(OpenGamepads().size(), 2u);
  // With no earlier choice, the first gamepad listed becomes the navigation gamepad.
  EXPECT_EQ(NavGamepadId(), first.id());
  SetNavGamepad(second.id());
  EXPECT_TRUE(IsNavGamepad(second.id()));
  RefreshGamepads();
  EXPECT_TRUE(IsNavGamepad(second.id())) << "kept although another is listed first";
  SetNavGamepad(12345);
  EXPECT_TRUE(IsNavGamepad(second.id())) << "no open gamepad of that id";
  // Losing the chosen gamepad makes the next refresh fall back to one that is still open. When the
  // last one goes, the id becomes kNoJoystick.
  second.Detach();
  SDL_PumpEvents();
  RefreshGamepads();
  EXPECT_EQ(NavGamepadId(), first.id());
  EXPECT_EQ(OpenGamepads().size(), 1u);
  first.Detach();
  SDL_PumpEvents();
  RefreshGamepads();
  EXPECT_EQ(NavGamepadId(), kNoJoystick);
  EXPECT_TRUE(OpenGamepads().empty());
}

TEST_F(Gamepads, CloseGamepadsLetsGoOfEverything) {
  Attach(launcher_test::XboxOnePad());
  RefreshGamepads();
  ASSERT_EQ(OpenGamepads().size(), 1u);
  CloseGamepads();
  EXPECT_TRUE(OpenGamepads().empty());
  EXPECT_EQ(NavGamepadId(), kNoJoystick);
}

TEST_F(Gamepads, DescriptionsNameEveryJoystick) {
  EXPECT_EQ(DescribeControllers(), "none");
  VirtualPad& pad = Attach(launcher_test::Ps4Pad());
  VirtualPadSpec other;
  other.name = "Flight";
  other.joystick_type = 0;
  other.vendor = 0x0ABC;
  other.product = 0x00D1;
  VirtualPad& stick = Attach(other);
  // Without its mapping the drum kit is a plain joystick to SDL, yet its joystick type still names
  // it in the description.
  VirtualPadSpec drums = launcher_test::DrumKit();
  drums.mapping.clear();
  VirtualPad& kit = Attach(drums);
  VirtualPadSpec nine = other;
  nine.name = "Throttle";
  nine.joystick_type = 9;
  VirtualPad& throttle = Attach(nine);
  // Entries are numbered from 1 in the order of attachment. Vendor and product are four upper-case
  // hex digits each, so 0x00D1 keeps its zeros. Types 0 and 9 both read "other".
  const std::string expected =
      "1. Virtual PS4 pad (ps4, gamepad, 054C:09CC, " + JoystickGuidText(pad.id()) +
      "), 2. Flight (no gamepad mapping, other, 0ABC:00D1, " + JoystickGuidText(stick.id()) +
      "), 3. Virtual drum kit (no gamepad mapping, drum kit, 1BAD:0003, " +
      JoystickGuidText(kit.id()) + "), 4. Throttle (no gamepad mapping, other, 0ABC:00D1, " +
      JoystickGuidText(throttle.id()) + ")";
  EXPECT_EQ(DescribeControllers(), expected);
  EXPECT_EQ(GamepadTypeOf(pad.id()), kGamepadTypePs4);
  EXPECT_EQ(JoystickTypeOf(kit.id()), kJoystickTypeDrumKit);
  EXPECT_EQ(GamepadTypeNameOrStandard(GamepadTypeOf(stick.id())), "standard");
}

}  // namespace
