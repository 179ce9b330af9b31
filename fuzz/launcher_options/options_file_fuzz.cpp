// Arbitrary options files: read, parse, write again and read back.  Device
// texts and key lists must come back as they were (after UTF-8 repair),
// whatever they hold.
#include <cstdint>
#include <string_view>

#include "launcher/options/display_modes.h"
#include "launcher/options/options_file.h"
#include "platform/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  launcher::OptionsMap map;
  launcher::ReadOptionsText(text, map);
  launcher::Options o;
  o.monitors = launcher::MonitorsFromDisplays({});
  o.values() = launcher::ParseOptions(map, 144);
  o.window_sizes = launcher::WindowSizes(o.ChosenMonitor(), {o.window_width, o.window_height});
  o.options_file = "x";
  const std::string written = launcher::OptionsFileText(o);

  launcher::OptionsMap reread;
  launcher::ReadOptionsText(written, reread);
  launcher::Options back = o;
  back.values() = launcher::ParseOptions(reread, 144);
  (void)launcher::InternalLineChoices(o.GameResolution(),
                                      launcher::EffectiveAspect(o.GameResolution(), o.aspect),
                                      o.internal_lines);
  (void)launcher::AspectLabel(o.aspect);

  const bool microphones_valid =
      platform::IsValidUtf8(o.usb_microphones[0]) && platform::IsValidUtf8(o.usb_microphones[1]);
  if (microphones_valid && back.usb_microphones != o.usb_microphones) __builtin_trap();
  if (platform::IsValidUtf8(o.gamepad_device_subtypes) &&
      back.gamepad_device_subtypes != o.gamepad_device_subtypes) {
    __builtin_trap();
  }
  // Every key list comes back as it was read.
  for (size_t row = 0; row < o.keybinds.size(); ++row) {
    if (platform::IsValidUtf8(o.keybinds[row]) && back.keybinds[row] != o.keybinds[row]) {
      __builtin_trap();
    }
  }
  return 0;
}
