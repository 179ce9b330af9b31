// Virtual controllers inside a launcher started by LauncherSession: the
// session runs `corvane-launcher-pads` (the launcher with a command thread,
// virtual_pad_host.cpp) and this plugs pads in, presses their buttons, moves
// their axes and unplugs them, each command answered before it returns.
//
//   launcher_test::LauncherSession session(folder, "corvane-launcher-pads");
//   launcher_test::RemotePads pads(session);   // before session.Start
//   session.Start({});  ... session.WaitShown();
//   const int guitar = pads.Attach(launcher_test::Ps3Guitar());
//   pads.Button(guitar, SDL_CONTROLLER_BUTTON_A, true);
//
// Buttons and axes of a gamepad pad are SDL's gamepad numbers; a PS3 guitar
// has its own (see the launcher's built-in mapping).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "virtual_pad.h"

namespace launcher_test {

class RemotePads {
 public:
  // Makes the FIFOs in the session's folder and names them to the launcher
  // it starts next.
  explicit RemotePads(const std::filesystem::path& folder) : folder_(folder) {
    for (const char* name : {"pads.in", "pads.out"}) {
      std::filesystem::remove(folder_ / name);
      if (mkfifo((folder_ / name).c_str(), 0600) != 0) problem_ = "mkfifo failed";
    }
    setenv("CORVANE_TEST_PADS", folder_.c_str(), 1);
  }
  ~RemotePads() { unsetenv("CORVANE_TEST_PADS"); }
  RemotePads(const RemotePads&) = delete;
  RemotePads& operator=(const RemotePads&) = delete;

  // The pad's number for the other commands; -1 when it could not be made.
  int Attach(const VirtualPadSpec& spec) {
    const std::string answer =
        Send("attach\t" + std::to_string(spec.joystick_type) + "\t" + Hex4(spec.vendor) + "\t" +
             Hex4(spec.product) + "\t" + std::to_string(spec.buttons) + "\t" +
             std::to_string(spec.axes) + "\t" + std::to_string(spec.hats) + "\t" +
             ToHex(spec.name) + "\t" + ToHex(spec.mapping));
    int pad = -1, id = -1;
    if (std::sscanf(answer.c_str(), "ok %d %d", &pad, &id) != 2) {
      ADD_FAILURE() << "attach: " << answer;
      return -1;
    }
    return pad;
  }
  bool Button(int pad, int button, bool down) {
    return Expect("button\t" + std::to_string(pad) + "\t" + std::to_string(button) + "\t" +
                  (down ? "1" : "0"));
  }
  bool Axis(int pad, int axis, int value) {
    return Expect("axis\t" + std::to_string(pad) + "\t" + std::to_string(axis) + "\t" +
                  std::to_string(value));
  }
  bool Hat(int pad, int hat, int value) {
    return Expect("hat\t" + std::to_string(pad) + "\t" + std::to_string(hat) + "\t" +
                  std::to_string(value));
  }
  bool Detach(int pad) { return Expect("detach\t" + std::to_string(pad)); }

  const std::string& problem() const { return problem_; }

 private:
  static std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
  }
  static std::string ToHex(const std::string& bytes) {
    std::string hex;
    char pair[3];
    for (unsigned char c : bytes) {
      std::snprintf(pair, sizeof pair, "%02X", c);
      hex += pair;
    }
    return hex;
  }
  bool Expect(const std::string& command) {
    const std::string answer = Send(command);
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
    return answer.rfind("ok", 0) == 0;
  }
  // The FIFOs open on first use, once the launcher runs: each open waits for
  // the other side, which the launcher's thread opens at its start.
  std::string Send(const std::string& command) {
    if (!out_.is_open()) out_.open(folder_ / "pads.in");
    if (!in_.is_open()) in_.open(folder_ / "pads.out");
    out_ << command << '\n' << std::flush;
    std::string answer;
    if (!std::getline(in_, answer)) return "error the launcher closed its pads";
    return answer;
  }

  std::filesystem::path folder_;
  std::ofstream out_;
  std::ifstream in_;
  std::string problem_;
};

}  // namespace launcher_test
