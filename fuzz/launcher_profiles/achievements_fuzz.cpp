// Fuzzes the achievements data files as the launcher reads them: the title's
// list (<TITLEID>.info.toml) and a player's unlock file (<TITLEID>.toml).
// The first byte is the console language; the rest is the list's text, then
// a zero byte, then the unlock file's text.  The list's folder also holds a
// valid icon ("3C710D2E/1.png"), a damaged one ("3C710D2E/2.png") and a
// folder ("3C710D2E/folder.png") for the list's icon names to find.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/image.h"
#include "launcher/profiles/achievements.h"
#include "scratch_folder.h"

namespace {

constexpr uint32_t kTitleId = 0x3C710D2E;

const fuzzing::ScratchFolder& Scratch() {
  static const fuzzing::ScratchFolder scratch("achievements_fuzz");
  return scratch;
}

void MakeIcons(const fuzzing::ScratchFolder& scratch) {
  launcher::RgbaImage icon;
  icon.width = 2;
  icon.height = 2;
  icon.pixels.assign(16, 0x80);
  const auto path = scratch.path() / "3C710D2E" / "1.png";
  std::filesystem::create_directories(path.parent_path());
  if (!launcher::SavePng(path, icon)) std::abort();
  scratch.Write("3C710D2E/2.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::filesystem::create_directories(scratch.path() / "3C710D2E" / "folder.png");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = (MakeIcons(Scratch()), true);
  (void)made;
  if (size < 1) return 0;
  const int32_t language = static_cast<int8_t>(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t zero = text.find('\0');
  const std::string_view list = text.substr(0, zero);
  const std::string_view unlocks = zero == std::string_view::npos ? "" : text.substr(zero + 1);

  const fuzzing::ScratchFolder& scratch = Scratch();
  scratch.Write("3C710D2E.info.toml", list);
  const auto unlock_file = scratch.Write("unlocks/3C710D2E.toml", unlocks);
  const std::optional<launcher::AchievementList> read =
      launcher::ReadAchievementFiles(scratch.path(), kTitleId, unlock_file, language);
  if (!read) return 0;

  uint32_t unlocked = 0, unlocked_score = 0, total = 0;
  for (const launcher::Achievement& a : read->achievements) {
    total += a.gamerscore;
    if (a.unlocked != 0) {
      ++unlocked;
      unlocked_score += a.gamerscore;
    }
    if (a.icon_pixels.size() != size_t{a.icon_width} * a.icon_height * 4 ||
        a.icon_width > launcher::kMaxImageSide || a.icon_height > launcher::kMaxImageSide) {
      std::abort();
    }
    (void)launcher::FormatDate(static_cast<uint64_t>(a.unlocked), language);
  }
  if (unlocked != read->unlocked_count || unlocked_score != read->unlocked_score ||
      total != read->total_score) {
    std::abort();
  }
  return 0;
}
