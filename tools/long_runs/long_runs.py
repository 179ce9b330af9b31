#!/usr/bin/env python3
"""Long runs that must hold steady (not a CI test: they take most of an hour).

    tools/long_runs/long_runs.py game     [--frames 100000] [--validated 10000] [--resident-limit MB]
    tools/long_runs/long_runs.py launcher [--switches 10000] [--overlays 1000]
    tools/long_runs/long_runs.py play     [--minutes 10]
    tools/long_runs/long_runs.py driver   [--frames 3000]
    tools/long_runs/long_runs.py all

Each run starts the programs of build/dev/bin (or --bin) from a folder of its
own, with a profile store and home folder of its own, on an X server of its
own, with Vulkan on Mesa's software driver, and prints its figures and
whether they meet the goal:

game      corvane draws the stand-in scene: first --validated frames with the
          validation layer on (no validation message may appear), then
          --frames frames without it, reading the renderer's statistics every
          600 frames: resident memory after frame 1,000 may grow by 1 MB at
          most, and device memory in the statistics must stay flat. A game
          whose resident memory passes --resident-limit MB is stopped there
          (a driver that leaks must not exhaust a shared machine), and the
          run reports the frame it reached and its growth a frame.
launcher  the launcher switches pages --switches times by keyboard (E, the
          next tab) and opens and closes the profile pages --overlays times
          (P, then Esc): resident memory after the first hundred of each may
          grow by 1 MB at most.
play      the launcher starts the game (Enter on the Play page) and
          supervises it; after --minutes the game's window is closed, and
          the profile's time played must have grown by the game's run time to
          the second.
driver    not the product: a gfx-only loop (tools/shader_constants_probe)
          draws one triangle a frame with a pixel shader that branches on its
          uniform block, and with the same shader without the branches. The
          renderer creates nothing per frame in either; a driver that
          recompiles such a shader each time its block is bound grows by the
          first and not the second. The same branching shader then takes its
          constants from a block written once, from push constants, from a
          read-only storage buffer, and from a block bound for four draws a
          frame: which of them grow tells what the driver recompiles for. It
          tells whether the game run's growth is the driver's on this machine.
          Not part of "all".
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
GOAL_RSS_GROWTH_KIB = 1024
GAME_TITLE_ID = "3C710D2E"
LAUNCHER_TITLE = "Corvane Launcher"


# [SECTION] Processes and the X server

def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def start_x_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
         "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


class X:
    """The few Xlib and XTEST calls the runs need, through ctypes."""

    def __init__(self, display_name):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                             ctypes.c_ulong]
        self.xlib.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.name = display_name
        self.released = {}
        self.display = self.xlib.XOpenDisplay(display_name.encode())
        if not self.display:
            sys.exit(f"cannot open display {display_name}")

    def window(self, title):
        """The id of the viewable window of this title, or None."""
        out = subprocess.run(["xwininfo", "-display", self.name, "-root", "-tree"],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if f'"{title}' in line:
                ident = line.split()[0]
                info = subprocess.run(["xwininfo", "-display", self.name, "-id", ident],
                                      capture_output=True, text=True).stdout
                if "IsViewable" in info:
                    return int(ident, 16)
        return None

    def focus(self, window):
        self.xlib.XRaiseWindow(self.display, window)
        self.xlib.XSetInputFocus(self.display, window, 1, 0)  # RevertToPointerRoot
        self.xlib.XSync(self.display, 0)

    # The least time between a key's release and its next press. A client
    # library that sees a key released and pressed again within a couple of
    # milliseconds of the server's clock takes the pair for the keyboard's
    # own repeat: it drops the release and reports the press as a repeat,
    # which a program rightly ignores. No hand is that quick; a tool that
    # presses again as soon as the last press showed can be.
    KEY_GAP_SECONDS = 0.010

    def press(self, key):
        code = self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(key.encode()))
        since = time.monotonic() - self.released.get(code, float("-inf"))
        if since < self.KEY_GAP_SECONDS:
            time.sleep(self.KEY_GAP_SECONDS - since)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 20)
        # The round trip returns once the server has taken the release.
        self.xlib.XSync(self.display, 0)
        self.released[code] = time.monotonic()

    def close_window(self, window):
        """Asks the window to close, as its title bar's close button does."""

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = self.xlib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = self.xlib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.c_long, ctypes.POINTER(Event)]
        self.xlib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.xlib.XSync(self.display, 0)

    def shot(self, window):
        return subprocess.run(["xwd", "-display", self.name, "-id", str(window), "-silent"],
                              capture_output=True).stdout


def wait_for(condition, limit, step=0.1):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


# [SECTION] The run's folder

class Installation:
    """The programs beside each other in a folder of the run's own, with the
    stand-in game's files, a profile store and a home folder."""

    def __init__(self, bin_dir, with_profile):
        self.root = tempfile.mkdtemp(prefix="corvane_long_run_")
        self.programs = os.path.join(self.root, "programs")
        os.makedirs(self.programs)
        for name in ["corvane", "corvane-launcher", "libduvgpu-xenos.so",
                     "libamd_fidelityfx_vk.so"]:
            source = os.path.join(bin_dir, name)
            if os.path.exists(source):
                try:
                    os.link(source, os.path.join(self.programs, name))
                except OSError:
                    shutil.copy2(source, os.path.join(self.programs, name))
        shutil.copytree(os.path.join(bin_dir, "assets"), os.path.join(self.programs, "assets"))
        self.store = os.path.join(self.root, "store")
        self.env = dict(os.environ)
        icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
        self.env.update({"VK_ICD_FILENAMES": icd, "VK_DRIVER_FILES": icd,
                         "LIBGL_ALWAYS_SOFTWARE": "1", "BRAKMOOR_FORGE_DIR": self.store,
                         "HOME": self.root, "XDG_DATA_HOME": os.path.join(self.root, "data"),
                         "XDG_CONFIG_HOME": os.path.join(self.root, "config")})
        self.env.pop("VK_INSTANCE_LAYERS", None)
        self.profile_folder = None
        if with_profile:
            helper = os.path.join(bin_dir, "tools", "long_run_profile")
            out = subprocess.run([helper], env=self.env, capture_output=True, text=True, check=True)
            self.profile_folder = out.stdout.strip()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


# [SECTION] The game's long run

STATS = re.compile(r"renderer: frame (\d+): device memory (\d+) MB used in (\d+) MB of pages")
PRESENTED = re.compile(r"renderer: frame \d+: frames presented (\d+)")


def game_run(install, display, frames, validated, limit_kib):
    env = dict(install.env, DISPLAY=display)
    if validated:
        env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation"
    started = time.monotonic()
    game = subprocess.Popen([os.path.join(install.programs, "corvane"), "--cindral=true",
                             f"--title_frames={frames}"], cwd=install.programs, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace")
    reports, validation, layer_seen, presented, stopped = [], [], False, None, False
    for line in game.stdout:
        m = STATS.search(line)
        if m:
            reports.append((int(m.group(1)), resident_kib(game.pid), int(m.group(2)),
                            int(m.group(3))))
            if int(m.group(1)) % 3000 == 0 or int(m.group(1)) <= 3000 or \
                    (int(m.group(1)) < 12000 and int(m.group(1)) % 1200 == 0):
                print(f"  frame {m.group(1)}: resident {reports[-1][1] / 1024:.1f} MB, device "
                      f"memory {m.group(2)} MB used in {m.group(3)} MB", flush=True)
            if limit_kib and reports[-1][1] > limit_kib and not stopped:
                print(f"  frame {m.group(1)}: resident memory passed the limit of "
                      f"{limit_kib // 1024} MB: the game is stopped", flush=True)
                stopped = True
                game.terminate()
        if "(Vulkan validation)" in line:
            if "env var 'VK_INSTANCE_LAYERS' defined" in line:
                layer_seen = True
            else:
                validation.append(line.strip())
                if len(validation) <= 10:
                    print(f"  validation message at about frame "
                          f"{reports[-1][0] if reports else 0}: {line.strip()[:300]}", flush=True)
        # The renderer's own count, from its last statistics report; the
        # title ends after its frames with exit status 0.
        presented_count = PRESENTED.search(line)
        if presented_count:
            presented = f"frames presented {presented_count.group(1)} at the last report"
    game.wait()
    return {"status": game.returncode, "reports": reports, "validation": validation,
            "layer_seen": layer_seen, "presented": presented, "stopped": stopped,
            "seconds": time.monotonic() - started}


def memory_summary(reports):
    """Resident memory from the first report after frame 1,000 to the last,
    and the device memory figures seen over them."""
    after = [r for r in reports if r[0] > 1000]
    if len(after) < 2:
        print("  too few statistics reports")
        return None
    growth = after[-1][1] - after[0][1]
    peak = max(r[1] for r in after) - after[0][1]
    per_frame = growth / max(after[-1][0] - after[0][0], 1)
    used = sorted({r[2] for r in after})
    pages = sorted({r[3] for r in after})
    print(f"  resident memory: frame {after[0][0]} {after[0][1] / 1024:.1f} MB, frame "
          f"{after[-1][0]} {after[-1][1] / 1024:.1f} MB: growth {growth} KB ({per_frame:.1f} KB a "
          f"frame, peak {peak} KB), goal at most {GOAL_RSS_GROWTH_KIB} KB")
    print(f"  device memory used (MB) over {len(after)} reports: {used}; in pages: {pages}")
    return growth <= GOAL_RSS_GROWTH_KIB and len(used) == 1 and len(pages) == 1


def run_game(args):
    server, display = start_x_server()
    install = Installation(args.bin, with_profile=False)
    ok = True
    try:
        if args.validated > 0:
            print(f"game: {args.validated} frames with the validation layer on", flush=True)
            first = game_run(install, display, args.validated, True, args.resident_limit * 1024)
            print(f"  {first['presented']}; exit {first['status']}; {first['seconds']:.0f} s; "
                  f"layer active: {first['layer_seen']}; validation messages: "
                  f"{len(first['validation'])}")
            memory_summary(first["reports"])
            ok &= first["status"] == 0 and first["layer_seen"] and not first["validation"] and \
                not first["stopped"]
        if args.frames <= 0:
            return ok

        print(f"game: {args.frames} frames", flush=True)
        run = game_run(install, display, args.frames, False, args.resident_limit * 1024)
        reached = run["reports"][-1][0] if run["reports"] else 0
        print(f"  {run['presented'] or f'stopped after frame {reached}'}; exit {run['status']}; "
              f"{run['seconds']:.0f} s ({reached / max(run['seconds'], 1):.0f} frames a second)")
        held = memory_summary(run["reports"])
        ok &= run["status"] == 0 and bool(held) and not run["stopped"]
    finally:
        install.remove()
        server.kill()
        server.wait()
    print("game:", "holds" if ok else "DOES NOT HOLD")
    return ok


# [SECTION] The launcher's long run

def start_launcher(install, display, extra=()):
    env = dict(install.env, DISPLAY=display)
    launcher = subprocess.Popen([os.path.join(install.programs, "corvane-launcher"), *extra],
                                cwd=install.programs, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    return launcher


class PageLog:
    """Counts the pages the launcher logs that it went to ("page: ..." lines)."""

    def __init__(self, folder):
        self.folder, self.file, self.count, self.rest = folder, None, 0, ""

    def changes(self):
        if self.file is None:
            names = sorted(n for n in os.listdir(self.folder) if n.startswith("launcher_")) \
                if os.path.isdir(self.folder) else []
            if not names:
                return 0
            self.file = open(os.path.join(self.folder, names[-1]), errors="replace")
        text = self.rest + self.file.read()
        lines = text.split("\n")
        self.rest = lines.pop()
        self.count += sum(1 for line in lines if "] page: " in line)
        return self.count


def run_launcher(args):
    server, display = start_x_server()
    install = Installation(args.bin, with_profile=True)
    launcher = start_launcher(install, display)
    ok = True
    try:
        x = X(display)
        window = wait_for(lambda: x.window(LAUNCHER_TITLE), 60)
        if not window:
            print("launcher: its window did not show")
            return False
        time.sleep(3)
        x.focus(window)
        before = x.shot(window)
        x.press("e")
        time.sleep(1)
        moved = x.shot(window) != before
        x.press("q")
        time.sleep(1)
        print(f"launcher: a key press changes the page: {moved}")
        ok &= moved

        log = PageLog(os.path.join(install.programs, "logs"))

        def repeat(count, keys, label):
            # Each key goes once the launcher has logged the page the last one
            # led to: a launcher slower than the keys must not fall behind them.
            samples, missed = {}, 0
            started = time.monotonic()
            for i in range(1, count + 1):
                for key in keys:
                    seen = log.changes()
                    x.press(key)
                    if not wait_for(lambda: log.changes() > seen, 10, step=0.005):
                        missed += 1
                if i in (100, count):
                    time.sleep(1)
                    samples[i] = resident_kib(launcher.pid)
                elif i % 1000 == 0:
                    print(f"  {i} {label}: resident memory {resident_kib(launcher.pid) / 1024:.1f} "
                          f"MB ({missed} keys without a page change so far)", flush=True)
            growth = samples[count] - samples[100]
            print(f"launcher: {count} {label} in {time.monotonic() - started:.0f} s "
                  f"({missed} keys without a page change); resident memory after 100 "
                  f"{samples[100] / 1024:.1f} MB, after {count} {samples[count] / 1024:.1f} MB: "
                  f"growth {growth} KB, goal at most {GOAL_RSS_GROWTH_KIB} KB", flush=True)
            return growth <= GOAL_RSS_GROWTH_KIB and missed == 0

        ok &= repeat(args.switches, ["e"], "page switches")
        ok &= repeat(args.overlays, ["p", "Escape"], "openings and closings of the profile pages")
        ok &= launcher.poll() is None
    finally:
        launcher.terminate()
        launcher.wait()
        install.remove()
        server.kill()
        server.wait()
    print("launcher:", "holds" if ok else "DOES NOT HOLD")
    return ok


# [SECTION] A game run supervised by the launcher

def seconds_played(profile_folder):
    path = os.path.join(profile_folder, "games", GAME_TITLE_ID + ".toml")
    try:
        with open(path, "rb") as f:
            table = tomllib.load(f)
    except (OSError, tomllib.TOMLDecodeError):
        return 0
    total = 0

    def walk(node):
        nonlocal total
        if isinstance(node, dict):
            for value in node.values():
                walk(value)
        elif isinstance(node, int):
            total += node

    walk(table.get("days", table))
    return total


def run_play(args):
    server, display = start_x_server()
    install = Installation(args.bin, with_profile=True)
    launcher = start_launcher(install, display,
                              [f"--cindral={'true' if args.cindral else 'false'}",
                               "--gpu_backend=vulkan", "--title_frames=100000000"])
    ok = False
    try:
        x = X(display)
        window = wait_for(lambda: x.window(LAUNCHER_TITLE), 60)
        if not window:
            print("play: the launcher's window did not show")
            return False
        time.sleep(3)
        before = seconds_played(install.profile_folder)
        x.focus(window)
        x.press("Return")
        # The first play may prepare the pipelines first, in a hidden run.
        game = wait_for(lambda: x.window("Velvance"), 900, step=0.05)
        if not game:
            print("play: the game's window did not show")
            return False
        pids = [p for p in children(launcher.pid) if resident_kib(p) > 0]
        shown = time.monotonic()
        print(f"play: the game runs (process {pids}); closing its window in {args.minutes} "
              f"minutes", flush=True)
        time.sleep(args.minutes * 60)
        x.close_window(game)
        wait_for(lambda: not x.window("Velvance"), 60)
        closed = time.monotonic()
        # The launcher adds the rest once it sees the game end.
        recorded = wait_for(lambda: seconds_played(install.profile_folder) - before
                            if seconds_played(install.profile_folder) - before >=
                            args.minutes * 60 - 5 else 0, 120) or \
            seconds_played(install.profile_folder) - before
        ran = closed - shown
        # The launcher's own figure: from the start of the game's process to its end.
        supervised = None
        logs = os.path.join(install.programs, "logs")
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            if name.startswith("launcher_"):
                with open(os.path.join(logs, name), errors="replace") as log:
                    for line in log:
                        m = re.search(r"the game exited \(code \w+\) after ([0-9.]+) s", line)
                        if m:
                            supervised = float(m.group(1))
        print(f"play: the game's window showed for {ran:.1f} s, its process ran for "
              f"{supervised} s (the launcher's log); the profile's time played grew by "
              f"{recorded} s")
        # The profile keeps whole seconds: what the launcher measured, less its
        # fraction (the log shows tenths, so a tenth either way).
        ok = supervised is not None and supervised - 1.1 < recorded <= supervised + 0.1
        ok &= launcher.poll() is None
    finally:
        launcher.terminate()
        launcher.wait()
        install.remove()
        server.kill()
        server.wait()
    print("play:", "holds" if ok else "DOES NOT HOLD")
    return ok


# [SECTION] The driver's share

PROBE_LINE = re.compile(r"^frame (\d+): resident (\d+) KB, mappings (\d+)")


def probe_run(install, frames, extra):
    out = subprocess.run([install.probe, "--frames", str(frames), "--every", "100", *extra],
                         env=install.env, capture_output=True, text=True, errors="replace")
    rows = [tuple(map(int, m.groups())) for m in map(PROBE_LINE.match, out.stdout.splitlines())
            if m]
    return out.returncode, rows


def run_driver(args):
    install = Installation(args.bin, with_profile=False)
    install.probe = os.path.join(args.bin, "tools", "shader_constants_probe")
    frames = min(args.frames, 3000) if args.frames > 0 else 3000
    grows = {}
    try:
        for label, extra in [("straight shader", []), ("branching shader", ["--branches"]),
                             ("branching shader, block written once", ["--branches", "--fixed"]),
                             ("branching shader, block written once, 4 draws a frame",
                              ["--branches", "--fixed", "--draws", "4"]),
                             ("branching shader, push constants",
                              ["--branches", "--constants", "push"]),
                             ("branching shader, storage buffer",
                              ["--branches", "--constants", "storage"])]:
            status, rows = probe_run(install, frames, extra)
            # As in the game's run, growth counts from a third of the way in.
            after = [r for r in rows if r[0] >= frames // 3]
            if status != 0 or len(after) < 2:
                print(f"driver: {label}: the probe failed (exit {status})")
                return False
            growth = after[-1][1] - after[0][1]
            per_frame = growth / max(after[-1][0] - after[0][0], 1)
            print(f"driver: {label}: resident memory frame {after[0][0]} {after[0][1] / 1024:.1f} "
                  f"MB, frame {after[-1][0]} {after[-1][1] / 1024:.1f} MB ({per_frame:.1f} KB a "
                  f"frame); mappings {after[0][2]} -> {after[-1][2]}", flush=True)
            grows[label] = growth
    finally:
        install.remove()
    driver_grows = grows["branching shader"] > GOAL_RSS_GROWTH_KIB
    held = [label.removeprefix("branching shader, ") for label, growth in grows.items()
            if label.startswith("branching shader, ") and growth <= GOAL_RSS_GROWTH_KIB]
    print("driver:", "recompiles a shader that branches on its uniform block each frame it is "
          "bound" + (f"; holds with {' and '.join(held)}" if held else "") if driver_grows
          else "holds")
    return grows["straight shader"] <= GOAL_RSS_GROWTH_KIB


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("run", choices=["game", "launcher", "play", "driver", "all"])
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "dev", "bin"))
    parser.add_argument("--frames", type=int, default=100000)
    parser.add_argument("--validated", type=int, default=10000)
    parser.add_argument("--resident-limit", type=int, default=8192, metavar="MB",
                        help="the game is stopped when its resident memory passes this (game)")
    parser.add_argument("--switches", type=int, default=10000)
    parser.add_argument("--overlays", type=int, default=1000)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--cindral", action=argparse.BooleanOptionalAction, default=True,
                        help="the game draws with Cindral (play)")
    args = parser.parse_args()
    # A stopped run still ends its programs and X server and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    runs = {"game": run_game, "launcher": run_launcher, "play": run_play, "driver": run_driver}
    chosen = ["game", "launcher", "play"] if args.run == "all" else [args.run]
    results = [runs[name](args) for name in chosen]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
