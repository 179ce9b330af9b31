/*
 * Works out where the launcher keeps its data and reads small pieces of the game's packages.
 * UserDataFolder picks a folder by trying to create a file in it, and GameFolder and the path
 * functions build on that answer, so each of them repeats the test. The remaining functions are
 * independent of it: they convert text, add up file sizes and take the picture out of a package's
 * header. Missing or damaged input gives an empty or partial result.
 */
#include "launcher/game_files/user_data.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr char kContentOwner[] = "0000000000000000";
constexpr char kTitleFolder[] = "3C710D2E";     // the game's title id, "%08X"
constexpr char kDlcContentType[] = "00000002";  // content type 2, "%08X"

// Each call tests with a name of its own: concurrent callers (the main
// thread and the DLC tasks) must never see each other's test file, or one of
// them could fail over to the Documents folder while the other deletes it.
bool CanCreateFileIn(const fs::path& folder) {
  const fs::path probe = platform::UniqueTemporaryPath(folder / ".write_test");
  platform::File file = platform::OpenFileHandle(probe, platform::FileOpen::kCreatePrivate);
  if (!file.IsOpen()) return false;
  // Closed before the removal, because Windows normally refuses to delete a file that is open.
  file.Close();
  std::error_code ignored;
  // A test file that cannot be removed does not change the answer: creating it was the question.
  fs::remove(probe, ignored);
  return true;
}

// For example userdata/0000000000000000/3C710D2E. Only the path is built; the two inner folders
// are not created here.
fs::path GameFolder(const fs::path& launcher_folder) {
  return UserDataFolder(launcher_folder) / kContentOwner / kTitleFolder;
}

// Reads up to `size` bytes from the start of `path`; fewer when the file is
// shorter, none when it cannot be opened.
size_t ReadPrefix(const fs::path& path, uint8_t* out, size_t size) {
  const platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kRead);
  if (!file.IsOpen()) return 0;
  size_t done = 0;
  while (done < size) {
    // One read may return fewer bytes than asked for, so the loop goes on until the prefix is
    // full. 0 (end of file) or a negative result (an error) ends it with what has arrived.
    const int64_t n = platform::ReadSome(file, out + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

// Prefers "userdata" beside the launcher and falls back to the Documents folder when no file can
// be created there. The choice is made anew on each call and is not remembered.
fs::path UserDataFolder(const fs::path& launcher_folder) {
  const fs::path user_data = launcher_folder / "userdata";
  std::error_code ignored;
  // The error is ignored because the write test that follows gives the real answer.
  fs::create_directories(user_data, ignored);
  if (CanCreateFileIn(user_data)) return user_data;
  const fs::path documents = platform::DocumentsFolder();
  // Without a Documents folder the first choice is returned although it failed the test, so
  // callers get a path in any case.
  if (documents.empty()) return user_data;
  return documents / "tamba";
}

fs::path TitleContentFolder(const fs::path& launcher_folder) {
  return GameFolder(launcher_folder) / kDlcContentType;
}

fs::path DisabledDlcFolder(const fs::path& launcher_folder) {
  return GameFolder(launcher_folder) / "Disabled DLC";
}

fs::path TurnedOnByPlayerPath(const fs::path& launcher_folder) {
  return DisabledDlcFolder(launcher_folder) / "turned on by the player.txt";
}

fs::path DlcLibraryPath(const fs::path& launcher_folder) {
  return GameFolder(launcher_folder) / "dlc_library.txt";
}

fs::path ContentPackagesPath(const fs::path& launcher_folder) {
  return GameFolder(launcher_folder) / "content_packages.txt";
}

fs::path DlcHeaderPath(const fs::path& launcher_folder, const fs::path& package_folder_name) {
  fs::path file = package_folder_name;
  // Appended as text, not set as an extension, so a dot in the folder name is kept: "AB.C" becomes
  // "AB.C.header".
  file += ".header";
  return GameFolder(launcher_folder) / "Headers" / kDlcContentType / file;
}

std::u16string Utf8ToWide(std::string_view text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  std::u16string wide = platform::Utf8ToUtf16Lossy(text);
  // The smaller of the two is taken because npos, the result when there is no NUL, would be an
  // impossible length.
  wide.resize(std::min(wide.size(), wide.find(u'\0')));
  return wide;
}

// Bytes 00 41 00 20 00 00 give "A": the zero unit ends the text and the space before it is
// trimmed.
std::string Utf16BeToUtf8(const uint8_t* bytes, size_t count) {
  std::u16string units;
  // The condition asks for two whole bytes, so an odd last byte is ignored.
  for (size_t i = 0; i + 2 <= count; i += 2) {
    const char16_t unit = platform::LoadBE<uint16_t>(bytes + i);
    if (unit == 0) break;
    units.push_back(unit);
  }
  while (!units.empty() && units.back() == u' ')
    units.pop_back();
  return platform::Utf16ToUtf8Lossy(units);
}

uint64_t FolderBytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets `ec`, and the total stays 0.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // An error while stepping on ends the walk with the sum so far, so the total can be too small
  // but nothing is thrown.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Separate from `ec`, so one unreadable entry is skipped without ending the walk.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const uintmax_t size = it->file_size(entry_ec);
    // On an error file_size returns the largest possible value, which must not reach the sum.
    if (!entry_ec) total += size;
  }
  return total;
}

std::vector<uint8_t> ReadPackageThumbnail(const fs::path& package_path) {
  // The header holds both pictures: the title thumbnail ends at most at
  // 0x571A + 16,384.
  constexpr size_t kHeaderBytes = 0x571A + 16384;
  struct Picture {
    size_t length_at;
    size_t data_at;
  };
  // In order of preference. With the limit of 16,384 bytes the package thumbnail ends at 0x171A +
  // 16,384 = 0x571A, exactly where the title thumbnail begins.
  constexpr std::array<Picture, 2> kPictures = {{
      {0x1716, 0x571A},  // title thumbnail
      {0x1712, 0x171A},  // package thumbnail
  }};
  constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

  std::vector<uint8_t> header(kHeaderBytes);
  // The whole 38,682 bytes must be there, even if the picture itself is shorter.
  if (ReadPrefix(package_path, header.data(), header.size()) != kHeaderBytes) return {};
  if (std::memcmp(header.data(), "LIVE", 4) != 0 && std::memcmp(header.data(), "PIRS", 4) != 0 &&
      std::memcmp(header.data(), "CON ", 4) != 0) {
    return {};
  }
  for (const Picture& picture : kPictures) {
    const uint32_t length = platform::LoadBE<uint32_t>(header.data() + picture.length_at);
    // At least one byte must follow the 8 of the PNG signature. The upper limit keeps the copy
    // inside the buffer: 22,298 + 16,384 = 38,682, its exact size. A picture that fails is passed
    // over and the next is tried.
    if (length < 9 || length > 16384) continue;
    const uint8_t* data = header.data() + picture.data_at;
    if (std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0) continue;
    // A copy, since the header buffer ends with this call.
    return std::vector<uint8_t>(data, data + length);
  }
  return {};
}

}  // namespace launcher
