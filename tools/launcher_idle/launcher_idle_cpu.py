#!/usr/bin/env python3
"""The launcher's processor time and memory while nothing changes on screen.

Starts corvane-launcher from a folder of its own on an X server of its own,
waits until its window is mapped and has drawn its page, lets it settle (15 s
by default: the goal holds from 15 s after the last input, which is the
start or the last key the tool pressed), and then reads the process's CPU time from
/proc/<pid>/stat over a window of seconds (20 by default). Prints the share of
one core it used and its resident memory at the end, next to the goal, for
each of `--runs` runs and each screen asked for:

- play: a store with one profile, so that the launcher opens on its Play page;
- first-run: an empty store, so that it opens on the first run's
  create-profile dialog, whose name field takes typing;
- dlc, achievements, controls, settings, updates: that tab, reached from the
  Play page with the tab keys (E the next, Q the previous);
- profiles: the profile cards (P);
- edit-profile: the profile editor opened from the cards (P, then R), with
  a letter typed into its name field (Tab, x), which goes on taking typing.

Keys are pressed through the XTEST extension into the launcher's mapped
window once it has the keyboard focus, each after the launcher has logged
what the previous one did (the page it opened, the letter typed).

    tools/launcher_idle/launcher_idle_cpu.py build/dev/bin/corvane-launcher --screen all
"""
import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

GOAL_PERCENT = 1.0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The command name may hold spaces: the fields after it start past ')'.
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def start_x_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while select.select([read_end], [], [], 30)[0]:
        c = os.read(read_end, 1)
        if not c or c == b"\n":
            break
        number += c
    os.close(read_end)
    if not number:
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number.decode()


def mapped_window(display, title):
    """The id of the mapped window of that title, or None."""
    out = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f'"{title}"' in line:
            ident = line.split()[0]
            info = subprocess.run(["xwininfo", "-display", display, "-id", ident],
                                  capture_output=True, text=True).stdout
            if "IsViewable" in info:
                return int(ident, 16)
    return None


class Keyboard:
    """Key presses into one window through XTEST."""

    def __init__(self, display, window):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_ulong]
        self.x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                            ctypes.POINTER(ctypes.c_int)]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            sys.exit(f"cannot open the display {display}")
        self.window = window

    def focus(self):
        """Gives the window the keyboard (there is no window manager); true once it has it."""
        self.x11.XSetInputFocus(self.display, self.window, 1, 0)  # RevertToPointerRoot
        self.x11.XSync(self.display, 0)
        focused, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(focused), ctypes.byref(revert))
        return focused.value == self.window

    def press(self, key):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(key.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 30)
        self.x11.XSync(self.display, 0)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def wait_for(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


# Each screen: whether the store has a profile, and the keys that reach it,
# each with what the launcher logs once it has acted on it: the page it
# opened ("page: <name>"), or a line of its own (None: nothing to wait for).
SCREENS = {
    "play": (True, []),
    "first-run": (False, []),
    "dlc": (True, [("e", "page: DLC")]),
    "achievements": (True, [("e", "page: DLC"), ("e", "page: Achievements")]),
    "controls": (True, [("e", "page: DLC"), ("e", "page: Achievements"),
                        ("e", "page: Controls")]),
    "settings": (True, [("q", "page: Updates"), ("q", "page: Settings: Video")]),
    "updates": (True, [("q", "page: Updates")]),
    "profiles": (True, [("p", "page: Profiles")]),
    # Tab starts typing in the name field, its text selected; the x typed
    # over it is logged.
    "edit-profile": (True, [("p", "page: Profiles"), ("r", "page: Profile: edit"),
                            ("Tab", None), ("x", 'edit: name "x"')]),
}


def write_profile_store(store, with_profile):
    os.makedirs(os.path.join(store, "profiles"), exist_ok=True)
    if not with_profile:
        return
    os.makedirs(os.path.join(store, "profiles", "0123456789ABCDEF"))
    with open(os.path.join(store, "store.toml"), "w") as text:
        text.write('schema = 1\ncurrent = "0123456789ABCDEF"\nwriter = "3.17.0"\n')
    with open(os.path.join(store, "profiles", "0123456789ABCDEF", "profile.toml"), "w") as text:
        text.write('name = "Idle"\navatar = "owl"\ncolor = 1\ncreated = 1700000000\n'
                   'last_used = 1700000000\n')


def logged(log_text, line, after):
    """Whether a line holding `line` was logged after the first `after` characters."""
    return any(line in l for l in log_text[after:].splitlines())


def reach(display, window, keys, log_text):
    """Presses the keys into the window, each once the previous one's line is
    logged; what went wrong, or None."""
    if not keys:
        return None
    keyboard = Keyboard(display, window)
    try:
        if not wait_for(keyboard.focus, 30):
            return "the window did not take the keyboard"
        for key, line in keys:
            seen = len(log_text())
            keyboard.press(key)
            if line is not None and not wait_for(lambda: logged(log_text(), line, seen), 60):
                return f"after {key} the launcher did not log {line!r}"
            time.sleep(0.5)  # the page's first frames, before the next key
        return None
    finally:
        keyboard.close()


def one_run(launcher, screen, seconds, settle):
    folder = tempfile.mkdtemp(prefix="corvane_idle_")
    server, display = start_x_server()
    process = None
    try:
        program = os.path.join(folder, "corvane-launcher")
        shutil.copy2(launcher, program)
        with open(os.path.join(folder, "tamba_options.toml"), "w") as options:
            options.write("launcher_ui_fullscreen = false\r\nlauncher_ui_width = 1280\r\n"
                          "launcher_ui_height = 760\r\nlauncher_check_updates = false\r\n")
        # With no profile in the store the first run's create-profile dialog
        # opens, its name field taking typing.
        store = os.path.join(folder, "store")
        with_profile, keys = SCREENS[screen]
        write_profile_store(store, with_profile)
        env = dict(os.environ, DISPLAY=display, CORVANE_LAUNCHER_NO_BOXES="1",
                   LIBGL_ALWAYS_SOFTWARE="1", XDG_DATA_HOME=os.path.join(folder, "data"),
                   HOME=folder, BRAKMOOR_FORGE_DIR=store)
        process = subprocess.Popen(
            [program, "--game_data_root=" + os.path.join(folder, "data"),
             "--launcher_update_url=https://127.0.0.1:1/list"],
            cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = os.path.join(folder, "logs", "launcher_001.log")

        def log_text():
            try:
                with open(log) as text:
                    return text.read()
            except OSError:
                return ""

        if not wait_for(lambda: mapped_window(display, "Corvane Launcher") and
                        "page: " in log_text(), 120):
            return "the launcher's window did not show its page"
        failed = reach(display, mapped_window(display, "Corvane Launcher"), keys, log_text)
        if failed:
            return failed
        time.sleep(settle)
        ticks_per_second = os.sysconf("SC_CLK_TCK")
        start_ticks, start = cpu_ticks(process.pid), time.monotonic()
        time.sleep(seconds)
        end_ticks, end = cpu_ticks(process.pid), time.monotonic()
        percent = 100.0 * (end_ticks - start_ticks) / ticks_per_second / (end - start)
        return percent, resident_mib(process.pid)
    finally:
        if process is not None:
            process.kill()
            process.wait()
        server.kill()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("launcher", help="the corvane-launcher program")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=15.0,
                        help="seconds between the first page and the measurement")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--screen", choices=tuple(SCREENS) + ("all",), default="play")
    args = parser.parse_args()
    screens = tuple(SCREENS) if args.screen == "all" else (args.screen,)
    for screen in screens:
        for run in range(1, args.runs + 1):
            load = os.getloadavg()[0]
            measured = one_run(os.path.abspath(args.launcher), screen, args.seconds, args.settle)
            if isinstance(measured, str):
                print(f"{screen} run {run}: {measured} (load {load:.1f})")
                continue
            percent, rss = measured
            print(f"{screen} run {run}: idle CPU {percent:.2f} % of one core over "
                  f"{args.seconds:.0f} s (goal < {GOAL_PERCENT:.0f} %), resident {rss:.0f} MiB, "
                  f"load {load:.1f}")


if __name__ == "__main__":
    main()
