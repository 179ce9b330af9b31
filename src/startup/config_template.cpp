// The built-in tamba.toml. Keys, values, their order and the grouping of the
// comment blocks are fixed; a setting added here reaches existing files
// through EnsureConfigFile, so a key must never be renamed.
#include "startup/startup.h"

namespace tamba {

const std::string_view kConfigTemplate = R"toml(# Runtime configuration of the game program, loaded every time it starts.
# If this file is missing the game writes it again with these defaults, and it adds any setting an existing file lacks.
# Corvane Launcher saves its choices to tamba_options.toml, loaded after this file; --name=value options on the command line win over both.

log_level = "info"

# The GPU plug-in does not wait at the end of a frame for pipelines that are still being created;
# the frame is drawn without the draws that need them. false: it waits for them (the runtime's default).
gpu_async_pipelines_no_frame_wait = true

# The GPU plug-in translates the control flow of guest shaders as a switch.
# false: with if blocks, which builds faster on some drivers. The runtime's default is true.
dxbc_switch = false

# The GPU plug-in runs the vertex shader of unclipped draws on the processor, so that it knows
# how much of the on-chip memory those draws use. The runtime's default is false.
execute_unclipped_draw_vs_on_cpu = true

# No copy into a render target when a draw replaces all of its samples anyway.
# The runtime's default is false (the copy is always made).
render_target_skip_transfers_on_overwrite = true

# Constant full-coverage draws are written straight into render targets.
# false: they are drawn like any other draw. The runtime's default is true.
render_target_draw_clears = false

# Guest memory uploaded to the GPU is uploaded again the next frame.
# false: it stays valid across frames until the guest writes it. The runtime's default is true.
clear_memory_page_state = false

# Anisotropic texture filtering: 5 = 16x, 4 = 8x, 3 = 4x, 2 = 2x, 0 = off, -1 = as the game asks.
# The runtime's default is -1.
anisotropic_override = 5

# Least time between the starts of two runs of the game's audio callback, in microseconds,
# so that a late callback does not run twice in a row. 0 = no spacing (the runtime's default).
audio_callback_min_interval_us = 3000

# Audio frames (5.3 ms each) queued for the sound device. Fewer frames lower the delay of the sound;
# too few make it crackle. The runtime's default is 8.
audio_maxqframes = 4

# The runtime's audio threads run in the multimedia class "Pro Audio", so that other programs
# do not delay them. The runtime's default is false.
audio_thread_priority = true

# When sound comes late, as many of the following frames are dropped as silence was played,
# so that the sound keeps in time with the notes. The runtime's default is false.
audio_keep_time = true

# Exclusive low-latency output: the device buffer in milliseconds (the runtime's default: 20)
# and the game audio frames queued for it (the runtime's default: 4).
audio_wasapi_exclusive_buffer_ms = 10
audio_wasapi_exclusive_queue = 2

# Presentation. cindral_present_mode: how the renderer shows its frames: "vsync" waits for the display,
# "mailbox" shows the newest frame at each refresh, "immediate" = V-Sync off (the renderer's default: "").
# vblank_follows_display: the guest's vertical blank follows the display where the frame rate is
# its refresh rate or a whole fraction of it (the runtime's default: false).
cindral_present_mode = "vsync"
vblank_follows_display = true

# Spinning before each vertical-blank tick of the runtime's timer, in microseconds, so that the
# tick comes on time instead of when the system wakes the timer. The runtime's default is 0.
vblank_timer_spin_us = 700

# How long a guest thread watches a held guest lock before it goes to sleep, in microseconds.
# Short waits then cost no trip through the system. The runtime's default is 0.
critical_section_spin_us = 20

# The controllers (and the keyboard's emulated one) report as guitars: 6 = guitar,
# 8 = drum kit, 0 = gamepad (the runtime's default).
gamepad_subtype = 6

# Guitars of the PS3 protocol: yellow and blue put right, and the whammy bar at rest at the
# middle of its axis. The runtime's default is false.
guitar_ps3_protocol = true

# An Xbox 360 guitar's whammy bar reads at rest until it first moves, so that a bar that
# reports a stray value at start does not bend the first notes. The runtime's default is false.
guitar_whammy_rest = true

# A controller or the keyboard playing guitar: the whammy bar is at rest while the right stick
# is centred. The runtime's default is false.
gamepad_whammy_rest = true

# Gain of the first and the second PC microphone, in decibels. The runtime's default is 0.
usb_microphone_1_gain = -12
usb_microphone_2_gain = -12

# The sign-in screen that a second controller opens closes at once, as if cancelled.
# The runtime's default is false.
signin_ui_cancel = true

# The other controllers play as the profile's signed-in guests, so that they need no sign-in
# of their own. The runtime's default is false.
signin_guests = true

# The keyboard as a guitar: the keys of each control, key names separated by commas
# ("Space,Backspace"); an empty text leaves the control without a key.
# a = green, b = red, y = yellow, x = blue, left_shoulder = orange, dpad_up and dpad_down strum,
# back and start are the console's buttons, rstick_right is the whammy bar.
# These are also the runtime's defaults.
keybind_a = "D"
keybind_b = "F"
keybind_y = "J"
keybind_x = "K"
keybind_left_shoulder = "L"
keybind_dpad_up = "Up"
keybind_dpad_down = "Down"
keybind_back = "Space,Backspace"
keybind_start = "Return,X"
keybind_rstick_right = "Right"
keybind_rstick_up = ""
keybind_rstick_down = ""
keybind_rstick_left = ""
keybind_rstick_press = ""
keybind_lstick_up = ""
keybind_lstick_down = ""
keybind_lstick_left = ""
keybind_lstick_right = ""
keybind_lstick_press = ""

# Tapping on the keyboard. mnk_tap_sources: the frets (controls, separated by commas) that strum
# when tapped. mnk_tap_target: the control that a tap strums; "dpad_down" turns tapping on,
# an empty text turns it off. Taps strum only while a song plays. These are the runtime's defaults.
mnk_tap_sources = "a,b,y,x,lb"
mnk_tap_target = ""

# The runtime's developer keys (debug overlay, settings and console) work.
# false: they do nothing (the runtime's default).
debug_hotkeys = false

# Tapping on controllers, as mnk_tap_sources and mnk_tap_target for the keyboard.
# These are the runtime's defaults.
gamepad_tap_sources = "a,b,y,x,lb"
gamepad_tap_target = ""

# The game's screen effects, each on (true) or off (false): bloom, depth of field, film grain,
# colour correction and vignette. All are on by default, as the game draws them.
tamba_fx_bloom = true
tamba_fx_depth_of_field = true
tamba_fx_grain = true
tamba_fx_color = true
tamba_fx_vignette = true
)toml";

}  // namespace tamba
