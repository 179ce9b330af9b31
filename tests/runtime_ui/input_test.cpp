#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "duv/cvar.h"
#include "duv/input.h"

namespace duv::input {
namespace {

// Devices as the test sets them; the input system polls them.
struct FakeDevices {
  std::vector<DeviceReading> readings;
  DeviceReading& Add(uint64_t id, uint8_t sub_type = kSubTypeGamepad) {
    DeviceReading r;
    r.device_id = id;
    r.sub_type = sub_type;
    readings.push_back(r);
    return readings.back();
  }
  DeviceReading& Get(uint64_t id) {
    for (auto& r : readings)
      if (r.device_id == id) return r;
    return readings.front();
  }
};

class FakeDriver final : public InputDriver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeDevices> devices) : devices_(std::move(devices)) {}
  void Poll(std::vector<DeviceReading>& out) override {
    out.insert(out.end(), devices_->readings.begin(), devices_->readings.end());
  }

 private:
  std::shared_ptr<FakeDevices> devices_;
};

class InputSystemTest : public ::testing::Test {
 protected:
  InputSystemTest() : devices_(std::make_shared<FakeDevices>()) {
    std::vector<std::unique_ptr<InputDriver>> drivers;
    drivers.push_back(std::make_unique<FakeDriver>(devices_));
    system_ = std::make_unique<InputSystem>(std::move(drivers));
  }
  uint16_t GuestButtons(uint32_t user) {
    InputState state;
    EXPECT_EQ(system_->GetState(user, state), kSuccess);
    return state.gamepad.buttons.get();
  }
  uint16_t UIButtons(uint32_t user) {
    InputState state;
    EXPECT_EQ(system_->GetStateForUI(user, state), kSuccess);
    return state.gamepad.buttons.get();
  }

  std::shared_ptr<FakeDevices> devices_;
  std::unique_ptr<InputSystem> system_;
};

TEST_F(InputSystemTest, ControllersTakeSlotsInConnectionOrderInGuestByteOrder) {
  InputState state;
  EXPECT_EQ(system_->GetState(0, state), kDeviceNotConnected);
  EXPECT_EQ(system_->GetState(kMaxUsers, state), kBadArguments);

  devices_->Add(7).buttons = kButtonA | kButtonDpadUp;
  devices_->Get(7).thumb_ly = -2;
  devices_->Add(3).buttons = kButtonB;
  ASSERT_EQ(system_->GetState(0, state), kSuccess);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
  EXPECT_EQ(bytes[4], 0x10);  // buttons, big-endian
  EXPECT_EQ(bytes[5], 0x01);
  EXPECT_EQ(state.gamepad.thumb_ly.get(), -2);
  EXPECT_EQ(GuestButtons(1), kButtonB);
  EXPECT_EQ(system_->GetState(2, state), kDeviceNotConnected);

  // The first controller leaves: its slot frees, the second keeps its own.
  devices_->readings.erase(devices_->readings.begin());
  EXPECT_EQ(system_->GetState(0, state), kDeviceNotConnected);
  EXPECT_EQ(GuestButtons(1), kButtonB);
}

TEST_F(InputSystemTest, PacketNumberChangesWithTheStateOnly) {
  devices_->Add(1);
  InputState a, b, c;
  system_->GetState(0, a);
  system_->GetState(0, b);
  devices_->Get(1).buttons = kButtonStart;
  system_->GetState(0, c);
  EXPECT_EQ(a.packet_number.get(), b.packet_number.get());
  EXPECT_NE(b.packet_number.get(), c.packet_number.get());
}

TEST_F(InputSystemTest, BlockersAndTheActiveCallbackNeutraliseOnlyTheGuestsReads) {
  devices_->Add(1).buttons = kButtonA;
  bool active = true;
  system_->SetActiveCallback([&] { return active; });

  system_->AddUIInputBlocker();
  system_->AddUIInputBlocker();
  EXPECT_EQ(GuestButtons(0), 0);  // still connected: status is success
  EXPECT_EQ(UIButtons(0), kButtonA);
  system_->RemoveUIInputBlocker();
  EXPECT_EQ(GuestButtons(0), 0);
  system_->RemoveUIInputBlocker();
  EXPECT_EQ(GuestButtons(0), kButtonA);
  // An extra remove must not cancel the next add.
  system_->RemoveUIInputBlocker();
  system_->AddUIInputBlocker();
  EXPECT_EQ(GuestButtons(0), 0);
  system_->RemoveUIInputBlocker();

  active = false;
  EXPECT_EQ(GuestButtons(0), 0);
  EXPECT_EQ(UIButtons(0), kButtonA);
}

TEST_F(InputSystemTest, HostFilterSeesTheGuestsReadsOnly) {
  devices_->Add(1).buttons = kButtonA | kButtonBack;
  std::vector<uint32_t> filtered_users;
  system_->SetHostInputFilter([&](uint32_t user, InputState& state) {
    filtered_users.push_back(user);
    state.gamepad.buttons.set(state.gamepad.buttons.get() & ~kButtonBack);
  });
  EXPECT_EQ(GuestButtons(0), kButtonA);
  EXPECT_EQ(UIButtons(0), kButtonA | kButtonBack);
  EXPECT_EQ(filtered_users, std::vector<uint32_t>{0});
}

TEST_F(InputSystemTest, PrimaryPressWindowGivesUserZeroToTheFirstPress) {
  devices_->Add(1);
  devices_->Add(2).buttons = kButtonX;  // held when the window opens
  devices_->Add(3);
  UIButtons(0);
  system_->SetPrimaryPressWindow(true);

  // Held at the opening: not a press, however long it is held.
  EXPECT_EQ(UIButtons(0), 0);
  EXPECT_EQ(UIButtons(0), 0);
  // Released and pressed again, it is: that controller becomes user 0 and
  // user 0's controller takes its slot.
  devices_->Get(2).buttons = 0;
  UIButtons(0);
  devices_->Get(2).buttons = kButtonX;
  EXPECT_EQ(UIButtons(0), kButtonX);
  devices_->Get(1).buttons = kButtonY;
  EXPECT_EQ(UIButtons(1), kButtonY);
  // Only the first press counts.
  devices_->Get(3).buttons = kButtonA;
  EXPECT_EQ(UIButtons(0), kButtonX);
  EXPECT_EQ(UIButtons(2), kButtonA);

  // Reopened: the third controller's held A does not count, a fresh press of
  // the second slot's does.
  system_->SetPrimaryPressWindow(false);
  devices_->Get(1).buttons = 0;
  system_->SetPrimaryPressWindow(true);
  UIButtons(0);
  devices_->Get(1).buttons = kButtonB;
  EXPECT_EQ(UIButtons(0), kButtonB);
  EXPECT_EQ(UIButtons(1), kButtonX);

  // Closed: presses move nothing.
  system_->SetPrimaryPressWindow(false);
  devices_->Get(2).buttons = 0;
  UIButtons(0);
  devices_->Get(2).buttons = kButtonY;
  EXPECT_EQ(UIButtons(0), kButtonB);
  EXPECT_EQ(UIButtons(1), kButtonY);
}

TEST_F(InputSystemTest, KindChangeIsReportedOncePerChange) {
  devices_->Add(1, kSubTypeGuitar);
  devices_->Add(2, kSubTypeGamepad);
  UIButtons(0);
  EXPECT_FALSE(system_->TakeDeviceKindChange(0));
  system_->SetPrimaryPressWindow(true);
  devices_->Get(2).buttons = kButtonA;
  UIButtons(0);
  // Both slots now hold a controller of another kind than they were told of.
  EXPECT_TRUE(system_->TakeDeviceKindChange(0));
  EXPECT_FALSE(system_->TakeDeviceKindChange(0));
  EXPECT_TRUE(system_->TakeDeviceKindChange(1));
  EXPECT_FALSE(system_->TakeDeviceKindChange(kMaxUsers));
  // Through the process-wide call, on the system made last.
  devices_->Get(2).sub_type = kSubTypeDrumKit;
  UIButtons(0);
  EXPECT_TRUE(TakeDeviceKindChange(0));
  EXPECT_FALSE(TakeDeviceKindChange(0));
  InputCapabilities caps;
  ASSERT_EQ(system_->GetCapabilities(0, caps), kSuccess);
  EXPECT_EQ(caps.sub_type, kSubTypeDrumKit);
}

bool g_gate_open = false;
bool TestGate() {
  return g_gate_open;
}

TEST_F(InputSystemTest, TapsStrumOnlyWhileTheGateIsOpen) {
  ASSERT_TRUE(cvar::SetFlagByName("gamepad_tap_target", "dpad_down"));
  mnk::SetTapGate(&TestGate);
  devices_->Add(1);
  GuestButtons(0);

  g_gate_open = false;
  devices_->Get(1).buttons = kButtonA;
  EXPECT_EQ(GuestButtons(0), kButtonA);
  devices_->Get(1).buttons = 0;
  GuestButtons(0);

  g_gate_open = true;
  devices_->Get(1).buttons = kButtonA;
  // A read by the UI in between must not eat the tap.
  UIButtons(0);
  EXPECT_EQ(GuestButtons(0), kButtonA | kButtonDpadDown);
  EXPECT_EQ(GuestButtons(0), kButtonA);  // a strum, not a hold
  // Start is no tap source.
  devices_->Get(1).buttons = kButtonA | kButtonStart;
  EXPECT_EQ(GuestButtons(0), kButtonA | kButtonStart);

  mnk::SetTapGate(nullptr);
  cvar::SetFlagByName("gamepad_tap_target", "");
}

TEST(ControlNamesTest, NamesMapToButtons) {
  EXPECT_EQ(ButtonFromControlName("lb"), kButtonLeftShoulder);
  EXPECT_EQ(ButtonFromControlName("left_shoulder"), kButtonLeftShoulder);
  EXPECT_EQ(ButtonFromControlName("dpad_down"), kButtonDpadDown);
  EXPECT_EQ(ButtonFromControlName("A"), kButtonA);
  EXPECT_EQ(ButtonFromControlName("lstick_up"), 0);
  EXPECT_EQ(ButtonFromControlName(""), 0);
}

}  // namespace
}  // namespace duv::input
