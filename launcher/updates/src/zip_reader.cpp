/*
 * Lists the entries of a zip archive, held in a file or in memory, and unpacks them with checks of
 * size and CRC. Both ways of opening set the source and size_, then parse the directory into
 * entries_. Unpacking takes one such entry, finds its data through its local header and hands it
 * on in pieces. Reads of the archive go through ReadAt, which picks the source and refuses ranges
 * past size_. A failure leaves its reason in the caller's error string, except when the receiver
 * of the pieces stops the work.
 */
#include "launcher/updates/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/byte_order.h"
#include "platform/crc32.h"

namespace launcher {
namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 65535;
constexpr size_t kChunk = size_t{256} << 10;

// No range check here or in U32: callers make sure first that the bytes from `at` on lie inside
// `d`.
uint16_t U16(const std::vector<uint8_t>& d, uint64_t at) {
  return platform::LoadLE<uint16_t>(&d[at]);
}
uint32_t U32(const std::vector<uint8_t>& d, uint64_t at) {
  return platform::LoadLE<uint32_t>(&d[at]);
}

// The raw inflater's state, ended however the unpacking ends.
struct Inflater {
  z_stream z{};
  bool ready = false;
  // Negative window bits make zlib expect raw deflate data, as zip entries hold it, with no zlib
  // header or checksum around it. The checksum is therefore left to ExtractTo.
  Inflater() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  // A copy would hand the same zlib state to inflateEnd twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() = default;

ZipReader::ZipReader(ZipReader&& other) noexcept
    : file_(std::move(other.file_)),
      bytes_(std::move(other.bytes_)),
      size_(other.size_),
      entries_(std::move(other.entries_)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    file_ = std::move(other.file_);
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    entries_ = std::move(other.entries_);
  }
  return *this;
}

bool ZipReader::Open(const std::filesystem::path& path, std::string& error) {
  *this = ZipReader();
  // Not waiting on the open: a FIFO is refused, not read.
  file_ = platform::OpenFileHandle(path, platform::FileOpen::kReadNoWait);
  // Only a regular file gets a size; a failed open, another kind of file and a failed seek all end
  // in the one error below.
  const std::optional<uint64_t> size =
      file_.IsOpen() && platform::KindOf(file_) == platform::FileKind::kRegular
          ? platform::SeekToEnd(file_)
          : std::nullopt;
  if (!size) {
    *this = ZipReader();
    error = "cannot open the archive";
    return false;
  }
  size_ = *size;
  return ReadDirectory(error);
}

bool ZipReader::OpenBytes(std::vector<uint8_t> data, std::string& error) {
  *this = ZipReader();
  // file_ stays closed after the reset above, and that is what makes ReadAt use bytes_.
  bytes_ = std::move(data);
  size_ = bytes_.size();
  return ReadDirectory(error);
}

bool ZipReader::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  // The offset is tested first so that the subtraction cannot wrap. With size_ 100, 20 bytes at
  // offset 90 are refused, as only 10 remain.
  if (offset > size_ || out.size() > size_ - offset) return false;
  if (!file_.IsOpen()) {
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }
  size_t done = 0;
  while (done < out.size()) {
    const int64_t n =
        platform::ReadSomeAt(file_, out.data() + done, out.size() - done, offset + done);
    // One call may return fewer bytes than asked, hence the loop. Zero has to count as failure
    // too, or a file that became shorter after Open would keep the loop going forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ZipReader::ReadDirectory(std::string& error) {
  if (size_ < kEndRecordSize) {
    error = "not a zip archive";
    return false;
  }
  // The record sits at the end, after a comment of up to 65535 bytes; the
  // match nearest the end wins.
  const uint64_t tail_size = std::min<uint64_t>(size_, kMaxCommentSize + kEndRecordSize);
  const uint64_t tail_at = size_ - tail_size;
  std::vector<uint8_t> tail(tail_size);
  if (!ReadAt(tail_at, tail)) {
    error = "cannot read the archive";
    return false;
  }
  uint64_t end = 0;
  bool found = false;
  // The last place in the tail where a whole record still fits, and the bound that keeps `last -
  // back` from wrapping. An archive of 100 bytes gives 78, so positions 78 down to 0 are tried.
  const uint64_t last = tail_size - kEndRecordSize;
  for (uint64_t back = 0; back <= kMaxCommentSize && back <= last; ++back) {
    if (U32(tail, last - back) == kEndOfDirectory) {
      end = last - back;
      found = true;
      break;
    }
  }
  if (!found) {
    error = "not a zip archive";
    return false;
  }
  // Here `end` still counts from the start of the tail; these three reads must come before tail_at
  // is added.
  const uint16_t count = U16(tail, end + 10);
  const uint64_t dir_size = U32(tail, end + 12);
  const uint64_t dir_offset = U32(tail, end + 16);
  end += tail_at;  // from here on, offsets in the archive
  // The all-ones values are zip's sign that the real number is in a ZIP64 record. The sum is made
  // in 64 bits from two 32-bit values, so it cannot overflow, and passing this test means
  // dir_offset is not beyond `end`.
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFF || dir_offset + dir_size > end) {
    error = "unsupported zip archive (ZIP64)";
    return false;
  }
  // The directory as far as the end record, in one read of bounded size.
  if (end - dir_offset > kZipDirectoryLimit) {
    error = "unsupported zip archive (a directory of more than 16 MiB)";
    return false;
  }
  // An archive without entries, just the 22-byte record, gives an empty buffer here and opens with
  // an empty list.
  std::vector<uint8_t> dir(end - dir_offset);
  if (!ReadAt(dir_offset, dir)) {
    error = "cannot read the archive";
    return false;
  }
  const uint64_t dir_end = dir.size();
  uint64_t p = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // `p` may already lie past the buffer, moved there by the previous entry's lengths; adding to
    // it rather than subtracting from dir_end keeps the test right in that case.
    if (p + kDirectoryEntrySize > dir_end || U32(dir, p) != kDirectoryEntry) {
      error = "damaged zip archive";
      return false;
    }
    const uint8_t flags = dir[p + 8];
    ZipEntry entry;
    entry.method = U16(dir, p + 10);
    entry.crc32 = U32(dir, p + 16);
    entry.compressed_size = U32(dir, p + 20);
    entry.uncompressed_size = U32(dir, p + 24);
    const uint64_t name_length = U16(dir, p + 28);
    const uint64_t extra_length = U16(dir, p + 30);
    const uint64_t comment_length = U16(dir, p + 32);
    entry.local_header_offset = U32(dir, p + 42);
    if (p + kDirectoryEntrySize + name_length > dir_end) {
      error = "damaged zip archive";
      return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(&dir[p + kDirectoryEntrySize]), name_length);
    if ((flags & 1) != 0 || entry.compressed_size == 0xFFFFFFFF ||
        entry.uncompressed_size == 0xFFFFFFFF || entry.local_header_offset == 0xFFFFFFFF) {
      error = "unsupported zip entry (encrypted or ZIP64): " + entry.name;
      return false;
    }
    entries_.push_back(std::move(entry));
    // The extra field and comment are skipped unread, and their lengths are first tested by the
    // next entry's check at the top of the loop.
    p += kDirectoryEntrySize + name_length + extra_length + comment_length;
  }
  return true;
}

// Finds where an entry's data lies. The local header has its own name and extra lengths, which may
// differ from the directory's, so it must be read; the compressed size is the directory's. A
// header at 100 with a 9-byte name, 4 extra bytes and 50 bytes of data gives data 143 and end 193.
std::optional<ZipReader::DataRange> ZipReader::EntryRange(const ZipEntry& entry,
                                                          std::string& error) const {
  const uint64_t l = entry.local_header_offset;
  std::vector<uint8_t> header(kLocalHeaderSize);
  if (!ReadAt(l, header) || U32(header, 0) != kLocalHeader) {
    error = "damaged zip archive: " + entry.name;
    return std::nullopt;
  }
  DataRange range;
  range.begin = l;
  range.data = l + kLocalHeaderSize + U16(header, 26) + U16(header, 28);
  range.end = range.data + entry.compressed_size;
  if (range.end > size_) {
    error = "damaged zip archive: " + entry.name;
    return std::nullopt;
  }
  return range;
}

// Pieces reach the sink before the size and CRC are known to match, so a caller must discard what
// it received when this returns false.
bool ZipReader::ExtractTo(const ZipEntry& entry, const Sink& sink, std::string& error) const {
  const auto damaged = [&] {
    error = "damaged zip archive: " + entry.name;
    return false;
  };
  const std::optional<DataRange> range = EntryRange(entry, error);
  if (!range) return false;
  if (entry.compressed_size >= kZipEntryLimit || entry.uncompressed_size >= kZipEntryLimit) {
    return damaged();
  }
  if (entry.method != 0 && entry.method != 8) {
    error = "unsupported compression in " + entry.name;
    return false;
  }
  // Stored data is passed on unchanged, so its two sizes have to agree.
  if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) return damaged();

  // At least one byte even for an empty entry. An empty stored entry skips the loop, never calls
  // the sink and passes only with a CRC of 0.
  std::vector<uint8_t> in(std::min<uint64_t>(kChunk, std::max<uint64_t>(entry.compressed_size, 1)));
  std::vector<uint8_t> out(entry.method == 8 ? kChunk : 0);
  uint64_t read = 0;
  uint64_t produced = 0;
  uint32_t crc = 0;
  // Counts and checksums a piece before the sink sees it. When the sink returns false the
  // extraction ends with `error` untouched, so the reason is the sink's to keep.
  const auto give = [&](std::span<const uint8_t> piece) {
    produced += piece.size();
    crc = platform::Crc32Update(crc, piece);
    return sink(piece);
  };

  if (entry.method == 0) {
    // A stored entry of 300000 bytes goes out as pieces of 262144 and 37856.
    while (read < entry.compressed_size) {
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(in.size(), entry.compressed_size - read));
      if (!ReadAt(range->data + read, std::span(in.data(), n))) return damaged();
      read += n;
      if (!give(std::span(in.data(), n))) return false;
    }
  } else {
    Inflater inflater;
    if (!inflater.ready) return damaged();
    z_stream& z = inflater.z;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (read == entry.compressed_size) return damaged();  // the stream ends early
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(in.size(), entry.compressed_size - read));
        if (!ReadAt(range->data + read, std::span(in.data(), n))) return damaged();
        read += n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      // One byte of room past the declared size shows a stream that goes on.
      const uint64_t room = entry.uncompressed_size - produced + 1;
      z.next_out = out.data();
      // With 10 bytes declared and 10 produced, room is 1: a proper stream ends without filling
      // it, while a longer one writes an eleventh byte and is refused below.
      z.avail_out = static_cast<uInt>(std::min<uint64_t>(out.size(), room));
      const uInt offered = z.avail_out;
      status = inflate(&z, Z_NO_FLUSH);
      // zlib reports a call that can make no progress as an error as well, so the loop cannot spin
      // here.
      if (status != Z_OK && status != Z_STREAM_END) return damaged();
      const size_t n = offered - z.avail_out;
      // Tested before the piece is given away, so the sink never receives more than the declared
      // size.
      if (produced + n > entry.uncompressed_size) return damaged();
      if (n > 0 && !give(std::span(out.data(), n))) return false;
    }
  }
  // Catches a stream that ended properly but too short.
  if (produced != entry.uncompressed_size) return damaged();
  if (crc != entry.crc32) {
    error = "damaged zip archive (CRC): " + entry.name;
    return false;
  }
  return true;
}

bool ZipReader::Extract(const ZipEntry& entry, std::vector<uint8_t>& out, std::string& error,
                        uint64_t max_size) const {
  out.clear();
  // Sizes from kZipEntryLimit up are let through here on purpose: ExtractTo refuses them as
  // damaged before it unpacks anything.
  if (entry.uncompressed_size > max_size && entry.uncompressed_size < kZipEntryLimit) {
    error = "zip entry too large to unpack into memory: " + entry.name;
    return false;
  }
  const bool ok = ExtractTo(
      entry,
      [&](std::span<const uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
      },
      error);
  // Drops the pieces gathered before the failure, so `out` holds either the whole entry or
  // nothing.
  if (!ok) out.clear();
  return ok;
}

}  // namespace launcher
