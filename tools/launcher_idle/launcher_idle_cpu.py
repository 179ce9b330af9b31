#!/usr/bin/env python3
"""The launcher's processor time and memory while nothing changes on screen.

Starts corvane-launcher from a folder of its own on an X server of its own,
waits until its window is mapped and has drawn its page, lets it settle (15 s
by default: the goal holds from 15 s after the last input, and the start is
the last input here), and then reads the process's CPU time from
/proc/<pid>/stat over a window of seconds (20 by default). Prints the share of
one core it used and its resident memory at the end, next to the goal, for
each of `--runs` runs and each screen asked for:

- play: a store with one profile, so that the launcher opens on its Play page;
- first-run: an empty store, so that it opens on the first run's
  create-profile dialog, whose name field takes typing.

    tools/launcher_idle/launcher_idle_cpu.py build/dev/bin/corvane-launcher --screen all
"""
import argparse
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


def window_mapped(display, title):
    out = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f'"{title}"' in line:
            ident = line.split()[0]
            info = subprocess.run(["xwininfo", "-display", display, "-id", ident],
                                  capture_output=True, text=True).stdout
            if "IsViewable" in info:
                return True
    return False


def wait_for(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


SCREENS = ("play", "first-run")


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
        write_profile_store(store, screen == "play")
        env = dict(os.environ, DISPLAY=display, CORVANE_LAUNCHER_NO_BOXES="1",
                   LIBGL_ALWAYS_SOFTWARE="1", XDG_DATA_HOME=os.path.join(folder, "data"),
                   HOME=folder, BRAKMOOR_FORGE_DIR=store)
        process = subprocess.Popen(
            [program, "--game_data_root=" + os.path.join(folder, "data"),
             "--launcher_update_url=https://127.0.0.1:1/list"],
            cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = os.path.join(folder, "logs", "launcher_001.log")

        def page_drawn():
            try:
                with open(log) as text:
                    return "page: " in text.read()
            except OSError:
                return False

        if not wait_for(lambda: window_mapped(display, "Corvane Launcher") and page_drawn(), 120):
            return None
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
    parser.add_argument("--screen", choices=SCREENS + ("all",), default="play")
    args = parser.parse_args()
    screens = SCREENS if args.screen == "all" else (args.screen,)
    for screen in screens:
        for run in range(1, args.runs + 1):
            load = os.getloadavg()[0]
            measured = one_run(os.path.abspath(args.launcher), screen, args.seconds, args.settle)
            if measured is None:
                print(f"{screen} run {run}: the launcher's window did not show its page "
                      f"(load {load:.1f})")
                continue
            percent, rss = measured
            print(f"{screen} run {run}: idle CPU {percent:.2f} % of one core over "
                  f"{args.seconds:.0f} s (goal < {GOAL_PERCENT:.0f} %), resident {rss:.0f} MiB, "
                  f"load {load:.1f}")


if __name__ == "__main__":
    main()
