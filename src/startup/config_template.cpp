// The built-in tamba.toml. Keys, values, their order and the grouping of the
// comment blocks are fixed; a setting added here reaches existing files
// through EnsureConfigFile, so a key must never be renamed.
#include "startup/startup.h"

namespace tamba {

// A raw string, so quotes and backslashes reach the file as written and only the closing delimiter
// with its toml tag ends it. The text begins right after the opening parenthesis, which keeps a
// blank line from the top of the file, and ends with a newline, so that a setting appended later
// starts on its own line. The comments inside are text for the player, not for the compiler. The
// tamba_fx_ values repeat the defaults in screen_fx.cpp; there tamba_fx_color = false clears bits
// 0x060, which include the grain's 0x040, so tamba_fx_grain = true then has no effect.
const std::string_view kConfigTemplate = R"toml(# Runtime configuration of the game program (corvane), loaded every time it starts, before the game's files are checked and before the window opens.
# If this file is missing the game writes it again with these defaults, and it adds any setting an existing file lacks at its end, with its comment; settings already here are never changed, so edit them freely.
# Corvane Launcher saves the player's choices (display, frame rate, renderer) to tamba_options.toml beside this file, which is loaded after this one and wins over it; --name=value options on the command line win over both.

log_level = "info"

# The GPU plug-in does not wait at the end of a frame for pipelines that are still being created;
# the frame is drawn without the draws that need them, and they appear a frame or two later.
# This keeps the game from stuttering the first time a new effect is drawn.
# false: it waits for them (the runtime's default), which never drops a draw but may hitch.
gpu_async_pipelines_no_frame_wait = true

# How the GPU plug-in translates the control flow of the game's shaders: true = as one switch
# over the shader's blocks, false = with nested if blocks. The if blocks build faster on most
# drivers and run at the same speed for this game's short shaders. The runtime's default is true.
dxbc_switch = false

# The GPU plug-in runs the vertex shader of unclipped draws on the processor, so that it knows
# how much of the console's on-chip render memory those draws cover. Without it the plug-in has
# to assume the whole screen, which costs copies between render targets every frame.
# The runtime's default is false.
execute_unclipped_draw_vs_on_cpu = true

# No copy into a render target when the next draw replaces all of its samples anyway: the
# old contents would be overwritten before anything reads them. This saves a copy of the
# whole target at the start of most of the game's passes.
# The runtime's default is false (the copy is always made).
render_target_skip_transfers_on_overwrite = true

# Draws of one constant colour over the whole target (the way the game clears) are written
# straight into the render target instead of being drawn.
# false: they are drawn like any other draw, which this game needs for its depth clears to
# keep the stencil bits it sets around them. The runtime's default is true.
render_target_draw_clears = false

# Guest memory uploaded to the GPU is uploaded again the next frame.
# false: it stays valid across frames until the game writes it again, which the runtime
# notices by watching the pages it uploaded. The game keeps most of its vertex data and
# textures for a whole song, so this saves nearly all uploads. The runtime's default is true.
clear_memory_page_state = false

# Anisotropic texture filtering: 5 = 16x, 4 = 8x, 3 = 4x, 2 = 2x, 0 = off, -1 = as the game asks.
# The note highway lies almost flat towards the horizon; without strong filtering its far end
# turns to a blur. 16x costs very little on current graphics cards.
# The runtime's default is -1.
anisotropic_override = 5

# Least time between the starts of two runs of the game's audio callback, in microseconds,
# so that a callback that came late does not run twice in a row and push two frames of sound
# at once, which the game hears as a skip in the song's clock.
# 0 = no spacing (the runtime's default).
audio_callback_min_interval_us = 3000

# Audio frames (5.3 ms each) queued for the sound device. Fewer frames lower the delay between
# a strum and its sound, which matters for playing in time; too few make the sound crackle on a
# busy machine. 4 frames are about 21 ms. The runtime's default is 8.
audio_maxqframes = 4

# The runtime's audio threads run in the multimedia class "Pro Audio", so that other programs
# and the game's own busy threads do not delay them and the sound does not break up.
# On this system it asks for a raised scheduling priority, which may be refused quietly.
# The runtime's default is false.
audio_thread_priority = true

# When sound comes late, as many of the following frames are dropped as silence was played,
# so that the sound keeps in time with the notes on the highway instead of lagging behind them
# for the rest of the song. The runtime's default is false.
# The dropped frames are short enough, a few milliseconds each, not to be heard as gaps in the music.
audio_keep_time = true

# Exclusive low-latency output, where the game's sound takes the device for itself:
# audio_wasapi_exclusive_buffer_ms is the device's buffer in milliseconds (the runtime's
# default: 20), audio_wasapi_exclusive_queue the game audio frames queued for it (the
# runtime's default: 4). Smaller values lower the delay of the sound.
audio_wasapi_exclusive_buffer_ms = 10
audio_wasapi_exclusive_queue = 2

# Presentation. cindral_present_mode: how the renderer shows its frames: "vsync" waits for the display,
# "mailbox" shows the newest frame at each refresh, "immediate" = V-Sync off (the renderer's default: "").
# vblank_follows_display: the game's vertical blank follows the display where the frame rate is
# its refresh rate or a whole fraction of it, so that frames are paced by the display itself
# and never shown twice or skipped (the runtime's default: false).
cindral_present_mode = "vsync"
vblank_follows_display = true

# Spinning before each vertical-blank tick of the runtime's timer, in microseconds, so that the
# tick comes on time instead of whenever the system wakes the timer, which can be a millisecond
# late. The game paces its frames and its notes by these ticks. The runtime's default is 0.
vblank_timer_spin_us = 700

# How long a guest thread watches a held guest lock before it goes to sleep, in microseconds.
# The game's threads hold their locks only briefly, so short waits then cost no trip through
# the system and the threads keep their pace. The runtime's default is 0.
# Raise it on machines with few processor cores only with care: a spinning thread holds one.
critical_section_spin_us = 20

# The kind of controller that all of the controllers (and the keyboard's emulated one) report to the
# game: 6 = guitar, 8 = drum kit, 0 = gamepad (the runtime's default). The game offers its
# instrument parts only to controllers of that kind.
gamepad_subtype = 6

# Guitars of the PS3 protocol: yellow and blue put right (they report them the other way round),
# and the whammy bar at rest at the middle of its axis, where these guitars leave it.
# The runtime's default is false.
guitar_ps3_protocol = true

# An Xbox 360 guitar's whammy bar reads at rest until it first moves, so that a bar that
# reports a stray value when it is connected does not bend the first notes of a song.
# The runtime's default is false.
guitar_whammy_rest = true

# A controller or the keyboard playing guitar: the whammy bar is at rest while the right stick
# is centred, instead of half pressed, so that held notes do not bend by themselves.
# The runtime's default is false.
gamepad_whammy_rest = true

# Gain of the first and the second PC microphone (usb_microphone_1 and _2), in decibels. Desk and headset microphones
# are much louder than the console's own; -12 brings them to its level so that the game's
# pitch detection works. The runtime's default is 0.
usb_microphone_1_gain = -12
usb_microphone_2_gain = -12

# The sign-in screen that a second controller opens closes at once, as if cancelled, so that
# joining a band needs no console profile for each player.
# The runtime's default is false.
signin_ui_cancel = true

# The other controllers play as the profile's signed-in guests, so that they need no sign-in
# of their own and their scores count for the band. The runtime's default is false.
# Without it each further player must pick a profile before the band can start a song.
signin_guests = true

# The keyboard as a guitar: the keys of each control, key names separated by commas
# ("Space,Backspace"); an empty text leaves the control without a key. Key names are those
# of the keys' labels: letters, digits, "Up", "Down", "Left", "Right", "Space", "Return".
# a = green, b = red, y = yellow, x = blue, left_shoulder = orange, dpad_up and dpad_down strum,
# back and start are the console's Back and Start buttons, rstick_right is the whammy bar, and
# the sticks' other directions are free for the menus. These are also the runtime's defaults.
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
# an empty text turns it off. Taps strum only while a song plays, never in the menus, so that
# pressing a fret to choose an entry does not also confirm it. These are the runtime's defaults.
mnk_tap_sources = "a,b,y,x,lb"
mnk_tap_target = ""

# The runtime's developer keys (F3 the debug overlay, F4 the settings, the backtick key the
# console) work. false: they do nothing, so that no key of a guitar played on the keyboard
# opens a window in the middle of a song (the runtime's default).
debug_hotkeys = false

# Tapping on controllers, as mnk_tap_sources and mnk_tap_target are for the keyboard:
# gamepad_tap_sources are the frets that strum when tapped, gamepad_tap_target the control a tap
# strums ("dpad_down" turns tapping on, an empty text turns it off). These are the runtime's defaults.
gamepad_tap_sources = "a,b,y,x,lb"
gamepad_tap_target = ""

# The game's screen effects, each on (true) or off (false): tamba_fx_bloom the glow around
# bright lights, tamba_fx_depth_of_field the blur of the stage behind the band,
# tamba_fx_grain the film's grain, tamba_fx_color the colour correction of each venue and
# tamba_fx_vignette the darkened screen corners. All are on by default, as the game draws them.
tamba_fx_bloom = true
tamba_fx_depth_of_field = true
tamba_fx_grain = true
tamba_fx_color = true
tamba_fx_vignette = true
)toml";

}  // namespace tamba
