/*
 * Reads STFS content packages and either unpacks them into the title's user data folder or lists
 * them for use in place. Package checks the header, reads the file table and follows block chains.
 * InstallContent copies through it into a staging folder that is renamed into place at the end,
 * while AddPackage reads only the header and file table and remembers the path.
 * ReadContentPackagesList feeds AddPackage from a text file and gathers the messages of those that
 * failed.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "duv/content.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/text_encoding.h"

namespace duv::kernel {
namespace {

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kHeaderBytes = 0x1711;  // up to and including the title name
constexpr uint32_t kEndOfChain = 0xFFFFFF;
// Ends the walk of a looping or oversized table: 1024 blocks of 64 records are 65536 entries, as
// many as a 16-bit parent index can tell apart.
constexpr uint32_t kMaxFileTableBlocks = 1024;
constexpr uint32_t kMaxDepth = 32;

uint32_t LoadBE32(const uint8_t* p) {
  return platform::LoadBE<uint32_t>(p);
}
// Bytes 12 34 56 give 0x123456 here and 0x563412 in LoadLE24. Both are needed: links in the hash
// tables are big-endian, block numbers in the file table little-endian.
uint32_t LoadBE24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
uint32_t LoadLE24(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One 64-byte record of the file table. The parent is an index into the list of entries, so the
// list must keep the order in which it was read. A consecutive file has its blocks in a row and
// needs no chain lookups.
struct Entry {
  std::string name;
  bool directory;
  bool consecutive;
  uint32_t start_block;
  uint32_t block_count;
  uint16_t parent;  // 0xFFFF: the root
  uint32_t size;
};

// Reads an STFS package through its block and hash-table layout; every
// position is checked against the file's size.
class Package {
 public:
  // Must succeed before the other methods are used, since they rely on header_, start_ and s_
  // without checking them. On failure the reason is worded to follow the package's path in a
  // message.
  bool Open(const std::filesystem::path& path, std::string& why) {
    file_.reset(platform::OpenFile(path, "rb"));
    if (!file_) return Fail(why, "cannot be opened");
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) return Fail(why, "cannot be read");
    long size = std::ftell(file_.get());
    if (size < 0) return Fail(why, "cannot be read");
    file_size_ = static_cast<uint64_t>(size);
    header_.resize(kHeaderBytes);
    // A full read here keeps the fixed header offsets used later within the buffer; the furthest
    // one ends at 0x411 + 256 = 0x511.
    if (!Read(0, header_.data(), kHeaderBytes)) return Fail(why, "is too short for a package");
    std::string_view magic(reinterpret_cast<const char*>(header_.data()), 4);
    if (magic != "CON " && magic != "LIVE" && magic != "PIRS")
      return Fail(why, "is not a content package");
    if (LoadBE32(&header_[0x344]) != 2) return Fail(why, "is not downloadable content");
    if (LoadBE32(&header_[0x3A9]) != 0) return Fail(why, "has an unknown file table kind");
    uint64_t header_size = LoadBE32(&header_[0x340]);
    // Blocks start after the header, rounded up to a whole block: a header size of 0x1800 gives
    // 0x2000.
    start_ = (header_size + kBlockSize - 1) / kBlockSize * kBlockSize;
    // Used as a shift: 1 when the flag bit is clear, which doubles the blocks each hash table
    // takes, and 0 when it is set.
    s_ = 1 - (header_[0x37B] & 1);
    return true;
  }

  uint32_t title_id() const { return LoadBE32(&header_[0x360]); }
  const std::vector<uint8_t>& header() const { return header_; }

  // The walk stops at the counted number of blocks, at the limit or at the end of the chain,
  // whichever comes first. A record that starts with a zero byte ends its own block only; the next
  // block is still read.
  bool ReadEntries(std::vector<Entry>& entries, std::string& why) {
    uint32_t count = header_[0x37C] | (uint32_t{header_[0x37D]} << 8);
    uint32_t limit = std::min(count, kMaxFileTableBlocks);
    uint32_t block = LoadLE24(&header_[0x37E]);
    uint8_t data[kBlockSize];
    for (uint32_t i = 0; i < limit && block != kEndOfChain; ++i) {
      if (!ReadBlock(block, data)) return Fail(why, "has a file table beyond its end");
      for (uint32_t e = 0; e < kBlockSize / 64; ++e) {
        const uint8_t* p = data + e * 64;
        if (p[0] == 0) break;
        Entry entry;
        // The low six bits of byte 40 are the name's length. They can say up to 63 while the field
        // has 40 bytes, hence the cap. The upper two bits are flags, so 0x45 means a consecutive
        // file with a name of five characters.
        entry.name.assign(reinterpret_cast<const char*>(p), std::min<size_t>(p[40] & 0x3F, 40));
        entry.directory = (p[40] & 0x80) != 0;
        entry.consecutive = (p[40] & 0x40) != 0;
        entry.block_count = LoadLE24(p + 41);
        entry.start_block = LoadLE24(p + 47);
        entry.parent = static_cast<uint16_t>((p[50] << 8) | p[51]);
        entry.size = LoadBE32(p + 52);
        entries.push_back(std::move(entry));
      }
      // The link behind the last counted block is not needed, so it is not read and cannot fail
      // the package.
      if (i + 1 >= count) break;
      if (!NextBlock(block, block)) return Fail(why, "has a broken file table chain");
    }
    return true;
  }

  // The size decides how much is written, so the last block is cut: 5000 bytes are 4096 and then
  // 904. A size of zero creates an empty file without reading a block. After a failure the partial
  // file stays, and InstallContent removes it with the staging folder.
  bool CopyFile(const Entry& entry, const std::filesystem::path& target, std::string& why) {
    std::unique_ptr<std::FILE, FileCloser> out(platform::OpenFile(target, "wb"));
    if (!out) return Fail(why, "cannot write " + target.string());
    uint32_t remaining = entry.size;
    uint32_t block = entry.start_block;
    uint8_t data[kBlockSize];
    // A chain cannot be longer than the blocks the size needs; a loop in
    // it runs out of that count.
    for (uint32_t i = 0; remaining > 0; ++i) {
      if (block == kEndOfChain || !ReadBlock(block, data))
        return Fail(why, "has a file that runs past its end: " + entry.name);
      uint32_t n = std::min(remaining, kBlockSize);
      if (std::fwrite(data, 1, n, out.get()) != n)
        return Fail(why, "cannot write " + target.string());
      remaining -= n;
      if (remaining == 0) break;
      if (entry.consecutive) {
        ++block;
      } else if (!NextBlock(block, block)) {
        return Fail(why, "has a broken block chain in " + entry.name);
      }
    }
    // Closed by hand because buffered data may fail to reach the disk only now, and the deleter
    // would ignore that result.
    if (std::fclose(out.release()) != 0) return Fail(why, "cannot write " + target.string());
    return true;
  }

 private:
  static bool Fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
  }

  // The size is compared with what is left of the file, so the sum cannot wrap. In a file of 10000
  // bytes a block at 8192 is refused, as only 1808 bytes remain.
  bool Read(uint64_t offset, uint8_t* out, size_t size) {
    if (offset > file_size_ || size > file_size_ - offset) return false;
    if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, size, file_.get()) == size;
  }

  // Hash tables lie between the data blocks: one for each run of 170, a further one for each 28900
  // (170 x 170) and one for each 4913000. The sum adds the tables that come before block b. With
  // s_ at 0, block 0 lands at position 1, block 169 at 170, and block 170 at 170 + 2 + 1 = 173.
  // With s_ at 1 each table counts twice, so block 0 lands at 2.
  uint64_t BlockOffset(uint64_t b) const {
    uint64_t backing = b + (((b + 170) / 170) << s_);
    if (b >= 170) backing += ((b + 28900) / 28900) << s_;
    if (b >= 28900) backing += ((b + 4913000) / 4913000) << s_;
    return start_ + backing * kBlockSize;
  }

  bool ReadBlock(uint32_t b, uint8_t* out) { return Read(BlockOffset(b), out, kBlockSize); }

  // Finds the hash table of b's run and reads the link from its 24-byte record, where it fills the
  // last three bytes. With s_ at 0, block 170 has its record at the start of position 172, right
  // before its data at 173. Since b is passed by value, callers may give the same variable for
  // both arguments; on failure next is unchanged.
  bool NextBlock(uint32_t b, uint32_t& next) {
    uint64_t step = 171 + s_;
    uint64_t extra = uint64_t{1} << s_;
    uint64_t h = 0;
    if (b >= 170)
      h = (b / 170) * step + (b >= 28900 ? extra : 0) + ((uint64_t{b} / 28900 + 1) << s_);
    uint8_t bytes[4];
    if (!Read(start_ + h * kBlockSize + (b % 170) * 24 + 20, bytes, 4)) return false;
    next = LoadBE24(bytes + 1);
    return true;
  }

  std::unique_ptr<std::FILE, FileCloser> file_;
  uint64_t file_size_ = 0;
  std::vector<uint8_t> header_;
  uint64_t start_ = 0;
  uint32_t s_ = 0;
};

// A name of the package's file table that is safe as one path element.
bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The colon is refused too, because on Windows it can name a drive or an alternate stream.
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  return true;
}

// Follows the parent links up to the root and joins the names in reverse, so file "b" in folder
// "a" gives a/b. It fails on a refused name or on a parent that is out of range or not a folder.
// The depth limit also ends a circle of parents. Use out only when this returns true.
bool RelativePath(const std::vector<Entry>& entries, size_t index, std::filesystem::path& out) {
  std::vector<const Entry*> chain;
  size_t current = index;
  for (uint32_t depth = 0;; ++depth) {
    if (depth > kMaxDepth) return false;
    const Entry& entry = entries[current];
    if (!SafeName(entry.name)) return false;
    chain.push_back(&entry);
    if (entry.parent == 0xFFFF) break;
    if (entry.parent >= entries.size() || !entries[entry.parent].directory) return false;
    current = entry.parent;
  }
  out.clear();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    out /= (*it)->name;
  return true;
}

}  // namespace

ContentManager::ContentManager(std::filesystem::path user_data_folder, uint32_t title_id)
    : user_data_folder_(std::move(user_data_folder)), title_id_(title_id) {}

std::filesystem::path ContentManager::TitleFolder() const {
  return user_data_folder_ / "0000000000000000" / fmt::format("{:08X}", title_id_);
}

std::filesystem::path ContentManager::ContentFolder() const {
  return TitleFolder() / "00000002";
}

// A package named "pack" has its files in 00000002/pack and its header in
// Headers/00000002/pack.header, both under the title's folder.
std::filesystem::path ContentManager::HeaderPath(const std::string& package_name) const {
  return TitleFolder() / "Headers" / "00000002" / (package_name + ".header");
}

// The package's header, title and file table are checked before anything is written. The message
// is set only when the result is a failure.
uint32_t ContentManager::InstallContent(const std::filesystem::path& package_path,
                                        std::string* message) {
  std::string why;
  auto fail = [&](uint32_t status, std::string text) {
    if (message) *message = std::move(text);
    return status;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(package_path, ec))
    return fail(kContentFileNotFound, package_path.string() + " does not exist");
  Package package;
  if (!package.Open(package_path, why))
    return fail(kContentInvalidData, package_path.string() + " " + why);
  if (package.title_id() != title_id_)
    return fail(kContentWrongTitle,
                fmt::format("{} is for title {:08X}, not {:08X}", package_path.string(),
                            package.title_id(), title_id_));
  std::vector<Entry> entries;
  if (!package.ReadEntries(entries, why))
    return fail(kContentInvalidData, package_path.string() + " " + why);

  std::string name = package_path.filename().string();
  std::filesystem::path target = ContentFolder() / name;
  std::filesystem::path staging = ContentFolder() / (name + ".part");
  // Leftovers of an interrupted run would otherwise mix with the new files. Only the result of
  // create_directories counts, as it overwrites ec.
  std::filesystem::remove_all(staging, ec);
  std::filesystem::create_directories(staging, ec);
  if (ec) return fail(kContentWriteFailed, "cannot create " + staging.string());
  auto abandon = [&](uint32_t status, std::string text) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return fail(status, std::move(text));
  };

  // Folders first, so that every file finds its folder; names that would
  // leave the package's folder make the whole package invalid.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < entries.size(); ++i) {
      // Pass 0 takes the folders and pass 1 the files, since the table may list a file ahead of
      // its folder.
      if (entries[i].directory != (pass == 0)) continue;
      std::filesystem::path relative;
      if (!RelativePath(entries, i, relative))
        return abandon(kContentInvalidData, package_path.string() + " has an unsafe file name");
      if (entries[i].directory) {
        std::filesystem::create_directories(staging / relative, ec);
        if (ec)
          return abandon(kContentWriteFailed, "cannot create " + (staging / relative).string());
      } else if (!package.CopyFile(entries[i], staging / relative, why)) {
        return abandon(kContentInvalidData, package_path.string() + " " + why);
      }
    }
  }

  // The header: device and content type, then the display name.
  std::vector<uint8_t> header(8 + 256, 0);
  // Both fields are big-endian 32-bit words, so a small value sits in the last byte of each, at 3
  // and at 7.
  header[3] = 1;  // the hard drive
  header[7] = 2;  // downloadable content
  std::copy_n(package.header().begin() + 0x411, 256, header.begin() + 8);
  std::filesystem::create_directories(HeaderPath(name).parent_path(), ec);
  if (auto written = platform::ReplaceFileAtomically(HeaderPath(name), header); !written.ok)
    return abandon(kContentWriteFailed, written.message);

  std::filesystem::path previous = ContentFolder() / (name + ".old");
  std::filesystem::remove_all(previous, ec);
  bool had_copy = std::filesystem::exists(target, ec);
  if (had_copy) {
    // The earlier copy is moved aside, not deleted, so that it can be put back if the next rename
    // fails.
    std::filesystem::rename(target, previous, ec);
    if (ec) return abandon(kContentWriteFailed, "cannot replace " + target.string());
  }
  std::filesystem::rename(staging, target, ec);
  if (ec) {
    std::error_code ignored;
    if (had_copy) std::filesystem::rename(previous, target, ignored);
    return abandon(kContentWriteFailed, "cannot move the copy into " + target.string());
  }
  std::filesystem::remove_all(previous, ec);
  return kContentInstalled;
}

// Copies nothing, so the package has to stay at its path. Unlike InstallContent it accepts a
// package of another title and records that id. Success is reported as kContentInstalled here as
// well.
uint32_t ContentManager::AddPackage(const std::filesystem::path& package_path,
                                    std::string* message) {
  std::string why;
  auto fail = [&](uint32_t status, std::string text) {
    if (message) *message = std::move(text);
    return status;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(package_path, ec))
    return fail(kContentFileNotFound, package_path.string() + " does not exist");
  Package package;
  if (!package.Open(package_path, why))
    return fail(kContentInvalidData, package_path.string() + " " + why);
  std::vector<Entry> entries;
  if (!package.ReadEntries(entries, why))
    return fail(kContentInvalidData, package_path.string() + " " + why);
  ListedPackage listed;
  listed.path = package_path;
  listed.title_id = package.title_id();
  listed.files = entries.size();
  std::u16string name;
  // The name is big-endian UTF-16 of at most 64 units and ends early at a zero unit.
  for (size_t at = 0x411; at + 2 <= 0x411 + 128; at += 2) {
    const char16_t unit = platform::LoadBE<uint16_t>(&package.header()[at]);
    if (unit == 0) break;
    name.push_back(unit);
  }
  listed.display_name = platform::Utf16ToUtf8Lossy(name);
  packages_.push_back(std::move(listed));
  return kContentInstalled;
}

// A missing list is not a problem and gives an empty result. A package that fails adds its message
// and the reading goes on with the next line. Accepted packages are appended to those already
// listed.
std::vector<std::string> ContentManager::ReadContentPackagesList() {
  std::vector<std::string> problems;
  const std::filesystem::path list = TitleFolder() / "content_packages.txt";
  std::error_code ec;
  if (!std::filesystem::exists(list, ec)) return problems;
  std::string text;
  if (const platform::FileResult read = platform::ReadTextFile(list, text, 16u << 20); !read.ok) {
    problems.push_back(read.message);
    return problems;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline; start then moves past the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string why;
    if (AddPackage(std::filesystem::path(line), &why) != kContentInstalled) problems.push_back(why);
  }
  return problems;
}

}  // namespace duv::kernel
