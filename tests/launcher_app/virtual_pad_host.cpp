// The launcher program with virtual controllers that a test plugs in, moves
// and unplugs: the ordinary launcher, plus a thread that takes commands from
// the FIFO `pads.in` in the folder that CORVANE_TEST_PADS names and answers
// each in `pads.out`. The launcher sees the pads as SDL lists them, through
// its own code path. See virtual_pad_remote.h for the commands.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/entry.h"
#include "virtual_pad.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');)
    fields.push_back(field);
  return fields;
}

// One command; the answer starts with "ok" or "error".
std::string Run(const std::vector<std::string>& f,
                std::vector<std::unique_ptr<launcher_test::VirtualPad>>& pads) {
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return "error SDL's joysticks are not running";
  if (f.empty()) return "error empty command";
  if (f[0] == "attach" && f.size() >= 8) {
    launcher_test::VirtualPadSpec spec;
    spec.joystick_type = std::stoi(f[1]);
    spec.vendor = static_cast<uint16_t>(std::stoi(f[2], nullptr, 16));
    spec.product = static_cast<uint16_t>(std::stoi(f[3], nullptr, 16));
    spec.buttons = std::stoi(f[4]);
    spec.axes = std::stoi(f[5]);
    spec.hats = std::stoi(f[6]);
    spec.name = FromHex(f[7]);
    spec.mapping = f.size() > 8 ? FromHex(f[8]) : "";  // an empty last field is left out
    auto pad = std::make_unique<launcher_test::VirtualPad>(spec);
    if (!pad->ok()) return "error " + pad->error();
    pads.push_back(std::move(pad));
    return "ok " + std::to_string(pads.size() - 1) + " " + std::to_string(pads.back()->id());
  }
  if (f.size() < 2) return "error no pad";
  const size_t index = std::stoul(f[1]);
  if (index >= pads.size() || pads[index] == nullptr) return "error no such pad";
  launcher_test::VirtualPad& pad = *pads[index];
  if (f[0] == "detach") {
    pads[index].reset();
    return "ok";
  }
  if (f.size() < 4) return "error missing values";
  const int number = std::stoi(f[2]);
  const int value = std::stoi(f[3]);
  bool done = false;
  if (f[0] == "button") done = pad.SetButton(number, value != 0);
  if (f[0] == "axis") done = pad.SetAxis(number, value);
  if (f[0] == "hat") done = pad.SetHat(number, value);
  if (!done) return std::string("error ") + SDL_GetError();
  // SDL's virtual driver reports a new state when the launcher's loop next
  // updates its joysticks: the answer waits for that, so that a press and
  // its release are two events, as from a real device.
  if (!pad.WaitReported(f[0], number, value)) return "error the launcher did not take it";
  return "ok";
}

void Serve(std::string folder) {
  std::vector<std::unique_ptr<launcher_test::VirtualPad>> pads;
  std::ifstream in(folder + "/pads.in");
  std::ofstream out(folder + "/pads.out");
  for (std::string line; std::getline(in, line);) {
    std::string answer;
    try {
      answer = Run(Fields(line), pads);
    } catch (const std::exception& error) {
      answer = std::string("error ") + error.what();
    }
    out << answer << '\n' << std::flush;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* folder = std::getenv("CORVANE_TEST_PADS"); folder != nullptr && *folder != 0)
    std::thread(Serve, std::string(folder)).detach();
  return launcher::RunLauncher(argc, argv);
}
