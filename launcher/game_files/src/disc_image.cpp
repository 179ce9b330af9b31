#include "launcher/game_files/disc_image.h"

#include <array>
#include <bitset>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "corvane/expected_xex.h"
#include "image_file.h"
#include "platform/byte_order.h"
#include "platform/crc32.h"

namespace launcher {

#ifdef CORVANE_DEFAULT_XEX_CRC32
const std::optional<uint32_t> kExpectedDefaultXexCrc = CORVANE_DEFAULT_XEX_CRC32;
#else
const std::optional<uint32_t> kExpectedDefaultXexCrc;
#endif

namespace {

namespace fs = std::filesystem;
using detail::ImageFile;

constexpr uint64_t kSectorBytes = 2048;
constexpr uint64_t kDescriptorOffset = 0x10000;  // sector 32 of the partition
constexpr char kVolumeMagic[] = "MICROSOFT*XBOX*MEDIA";
constexpr size_t kVolumeMagicBytes = sizeof kVolumeMagic - 1;

// Where the game partition may start, tried in this order: the file system
// alone, then the places full disc images put it.
constexpr std::array<uint64_t, 4> kPartitionOffsets = {0x0, 0x0FD90000, 0x02080000, 0x18300000};

constexpr int kMaxDepth = 32;
constexpr uint64_t kMaxTableBytes = uint64_t{64} << 20;
constexpr uint64_t kMaxNames = 100001;
constexpr uint64_t kMaxFileRead = uint64_t{256} << 20;
// Paths are kept whole in the listing; this bounds them together (a real
// disc needs a few megabytes at most) however deep the tree is.
constexpr uint64_t kMaxPathBytes = uint64_t{64} << 20;

constexpr size_t kEntryHeaderBytes = 14;
// Subtree fields are 16-bit counts of 4-byte units, so no entry can start
// past 0x3FFFC, and none reaches further than its header and a 255-byte name.
// A table's bytes beyond that are never looked at and never read.
constexpr size_t kReachableTableBytes = 0xFFFF * 4 + kEntryHeaderBytes + 255;

struct Walk {
  Walk(const ImageFile& image_in, DiscListing& listing_in) : image(image_in), listing(listing_in) {}

  const ImageFile& image;
  DiscListing& listing;
  bool error = false;
  uint64_t names = 0;
  uint64_t path_bytes = 0;
  uint64_t table_bytes = 0;
  // Byte positions of the tables walked: a table met again (a loop through a
  // subdirectory, or two directories sharing one table) fails the walk, so no
  // table is read twice.
  std::unordered_set<uint64_t> tables;
};

void AppendUtf8FromLatin1(std::string& out, const uint8_t* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = name[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

void ReadDiscDirectory(Walk& walk, uint32_t sector, uint32_t size, const std::string& prefix,
                       int depth) {
  if (size == 0) return;
  if (depth > kMaxDepth || size > kMaxTableBytes) {
    walk.error = true;
    return;
  }
  const uint64_t position = walk.listing.partition_offset + uint64_t{sector} * kSectorBytes;
  walk.table_bytes += size;
  if (!walk.image.Holds(position, size) || walk.table_bytes > walk.image.size() ||
      !walk.tables.insert(position).second) {
    walk.error = true;
    return;
  }

  std::vector<uint8_t> table(std::min<size_t>(size, kReachableTableBytes));
  if (!walk.image.ReadAt(position, table.data(), table.size())) {
    walk.error = true;
    return;
  }

  auto visited = std::make_unique<std::bitset<0x10000>>();  // by entry offset / 4
  std::unordered_set<std::string> sibling_names;            // letter case folded
  std::vector<uint32_t> stack = {0};
  while (!stack.empty() && !walk.error) {
    const uint32_t m = stack.back();
    stack.pop_back();
    if (visited->test(m / 4)) continue;
    visited->set(m / 4);

    if (uint64_t{m} + kEntryHeaderBytes > size) {
      walk.error = true;
      return;
    }
    const uint8_t* entry = table.data() + m;
    const uint16_t left = platform::LoadLE<uint16_t>(entry + 0);
    const uint16_t right = platform::LoadLE<uint16_t>(entry + 2);
    if (left == 0xFFFF && right == 0xFFFF) continue;  // padding
    const uint32_t first_sector = platform::LoadLE<uint32_t>(entry + 4);
    const uint32_t entry_size = platform::LoadLE<uint32_t>(entry + 8);
    const bool is_directory = (entry[12] & 0x10) != 0;
    const uint8_t name_length = entry[13];
    if (uint64_t{m} + kEntryHeaderBytes + name_length > size) {
      walk.error = true;
      return;
    }
    const std::string_view latin1_name(reinterpret_cast<const char*>(entry + kEntryHeaderBytes),
                                       name_length);
    if (!IsSafeDiscName(latin1_name) || walk.names >= kMaxNames) {
      walk.error = true;
      return;
    }
    std::string path = prefix;
    AppendUtf8FromLatin1(path, entry + kEntryHeaderBytes, name_length);
    walk.path_bytes += path.size();
    if (walk.path_bytes > kMaxPathBytes ||
        !sibling_names.insert(detail::FoldDiscCase(std::string_view(path).substr(prefix.size())))
             .second) {
      walk.error = true;
      return;
    }
    ++walk.names;

    if (left != 0) stack.push_back(uint32_t{left} * 4);
    if (right != 0) stack.push_back(uint32_t{right} * 4);

    if (is_directory) {
      walk.listing.directories.push_back(path);
      ReadDiscDirectory(walk, first_sector, entry_size, path + "/", depth + 1);
    } else {
      const uint64_t offset = walk.listing.partition_offset + uint64_t{first_sector} * kSectorBytes;
      // Extents may overlap or repeat in a crafted image; together they may
      // never be more than the image holds, so an extraction is never larger.
      if (!walk.image.Holds(offset, entry_size) ||
          walk.listing.total_bytes + entry_size > walk.image.size()) {
        walk.error = true;
        return;
      }
      walk.listing.files.push_back({std::move(path), offset, entry_size});
      walk.listing.total_bytes += entry_size;
    }
  }
}

bool HasVolumeDescriptor(const ImageFile& image, uint64_t partition, uint32_t& root_sector,
                         uint32_t& root_size) {
  if (!image.Holds(partition + kDescriptorOffset, kSectorBytes)) return false;
  uint8_t descriptor[kSectorBytes];
  if (!image.ReadAt(partition + kDescriptorOffset, descriptor, sizeof descriptor)) return false;
  if (std::memcmp(descriptor, kVolumeMagic, kVolumeMagicBytes) != 0 ||
      std::memcmp(descriptor + 0x7EC, kVolumeMagic, kVolumeMagicBytes) != 0) {
    return false;
  }
  root_sector = platform::LoadLE<uint32_t>(descriptor + 0x14);
  root_size = platform::LoadLE<uint32_t>(descriptor + 0x18);
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Device names that open a device instead of a file on hosts that keep them,
// whatever extension follows.
constexpr std::array<std::string_view, 6> kReservedNames = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
constexpr std::array<std::string_view, 2> kReservedNumbered = {"COM", "LPT"};

bool IsReservedDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  for (std::string_view reserved : kReservedNames) {
    if (EqualsIgnoringAsciiCase(base, reserved)) return true;
  }
  for (std::string_view reserved : kReservedNumbered) {
    if (base.size() != 4 || !EqualsIgnoringAsciiCase(base.substr(0, 3), reserved)) continue;
    const auto digit = static_cast<unsigned char>(base[3]);
    // 1-9 and the Latin-1 superscripts one, two and three.
    if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsSafeDiscName(std::string_view name) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) return false;
  }
  return !IsReservedDeviceName(name);
}

int OpenDiscImage(const fs::path& image_path, DiscListing& listing) {
  listing = DiscListing{};
  ImageFile image;
  if (!image.Open(image_path, platform::AccessPattern::kRandom)) return kDiscCannotOpen;
  for (const uint64_t partition : kPartitionOffsets) {
    uint32_t root_sector = 0;
    uint32_t root_size = 0;
    if (!HasVolumeDescriptor(image, partition, root_sector, root_size)) continue;
    listing.partition_offset = partition;
    Walk walk{image, listing};
    ReadDiscDirectory(walk, root_sector, root_size, "", 0);
    return walk.error || listing.files.empty() ? kDiscDamaged : kDiscListed;
  }
  return kDiscNoFileSystem;
}

bool ReadDiscFile(const fs::path& image_path, const DiscFile& file, std::vector<uint8_t>& bytes) {
  bytes.clear();
  ImageFile image;
  if (!image.Open(image_path, platform::AccessPattern::kRandom)) return false;
  if (file.size > kMaxFileRead || !image.Holds(file.offset, file.size)) return false;
  bytes.resize(file.size);
  if (!image.ReadAt(file.offset, bytes.data(), bytes.size())) {
    bytes.clear();
    return false;
  }
  return true;
}

uint32_t XexTitleId(std::span<const uint8_t> bytes) {
  constexpr uint32_t kExecutionInfoKey = 0x00040006;
  if (bytes.size() < 24 || std::memcmp(bytes.data(), "XEX2", 4) != 0) return 0;
  const uint64_t count = platform::LoadBE<uint32_t>(bytes.data() + 20);
  for (uint64_t i = 0; i < count && 24 + 8 * i + 8 <= bytes.size(); ++i) {
    const uint8_t* entry = bytes.data() + 24 + 8 * i;
    if (platform::LoadBE<uint32_t>(entry) != kExecutionInfoKey) continue;
    const uint64_t offset = platform::LoadBE<uint32_t>(entry + 4);
    if (offset + 16 > bytes.size()) return 0;
    return platform::LoadBE<uint32_t>(bytes.data() + offset + 12);
  }
  return 0;
}

bool IsRootDefaultXex(std::string_view disc_path) {
  return EqualsIgnoringAsciiCase(disc_path, "default.xex");
}

IsoCheck CheckIso(const fs::path& image_path, std::optional<uint32_t> expected_crc) {
  IsoCheck check;
  check.image_path = image_path;
  {
    ImageFile image;
    if (image.Open(image_path, platform::AccessPattern::kRandom) && image.size_known()) {
      check.file_size = static_cast<int64_t>(image.size());
    }
  }
  const int listed = OpenDiscImage(image_path, check.listing);
  if (listed == kDiscNoFileSystem) check.status = kIsoNotXbox360;
  if (listed != kDiscListed) return check;

  const DiscFile* xex = nullptr;
  for (const DiscFile& file : check.listing.files) {
    if (IsRootDefaultXex(file.path)) {
      xex = &file;
      break;
    }
  }
  if (xex == nullptr) {
    check.status = kIsoNoDefaultXex;
    return check;
  }
  std::vector<uint8_t> bytes;
  if (!ReadDiscFile(image_path, *xex, bytes)) return check;  // kIsoUnreadable
  check.title_id = XexTitleId(bytes);
  check.default_xex_crc = platform::Crc32(bytes);
  if (check.title_id != kGameTitleId) {
    check.status = kIsoOtherGame;
  } else if (bytes.empty() || (expected_crc && check.default_xex_crc != *expected_crc)) {
    // An empty executable is never the expected one; without an expected
    // checksum the version is unknown and the game's files are taken.
    check.status = kIsoOtherVersion;
  } else {
    check.status = kIsoUsable;
  }
  return check;
}

}  // namespace launcher
