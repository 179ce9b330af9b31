/*
 * Checks the zip reader against archives built in memory, both well-formed and damaged. The writer
 * lets a test override single header fields; where that is not enough, bytes are patched at
 * offsets counted from the zip layout. Open judges the end record and the directory, while Extract
 * and ExtractTo judge an entry's local header, sizes, data and CRC, so many damaged archives must
 * open first and fail only later. The last tests make huge or misleading deflate streams with zlib
 * and take the output in pieces.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "launcher/updates/zip_reader.h"
#include "zip_writer.h"

namespace launcher {
namespace {

using tools::ZipArchive;
using tools::ZipFile;

// Keeps the reader together with the outcome, because the tests go on to extract from it after
// Open has returned.
struct Opened {
  bool ok;
  std::string error;
  ZipReader reader;
};

Opened Open(std::vector<uint8_t> bytes) {
  Opened o;
  o.ok = o.reader.OpenBytes(std::move(bytes), o.error);
  return o;
}

Opened Open(const ZipArchive& archive) {
  return Open(tools::WriteZip(archive));
}

TEST(ZipReader, ExtractsStoredDeflatedAndDescriptorEntries) {
  const std::string big(100000, 'x');
  ZipArchive archive;
  archive.comment = "release archive";
  archive.files = {
      tools::Entry("stored.txt", "hello", 0),
      tools::Entry("deflated.bin", big, 8),
      tools::Entry("descriptor.bin", "with a data descriptor", 8,
                   [](ZipFile& f) { f.data_descriptor = true; }),
      tools::Entry("empty-stored", "", 0),
      tools::Entry("empty-deflated", "", 8),
      tools::Entry("folder/", "", 0),
      // The data starts after the local header's own name and extra field.
      tools::Entry("local.txt", "local", 0,
                   [](ZipFile& f) {
                     // This local name has 23 characters and the extra field 9 bytes, so the data
                     // starts 30 + 23 + 9 = 62 bytes after the header's start. Going by the
                     // directory's 9-character name alone would give 39 and read header bytes as
                     // data.
                     f.local_name = "a-longer-local-name.txt";
                     f.local_extra = std::string(9, '\x01');
                   }),
  };
  Opened o = Open(archive);
  ASSERT_TRUE(o.ok) << o.error;
  const auto& entries = o.reader.entries();
  ASSERT_EQ(entries.size(), archive.files.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, archive.files[i].name);
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(o.reader.Extract(entries[i], out, error)) << entries[i].name << ": " << error;
    EXPECT_EQ(std::string(out.begin(), out.end()), archive.files[i].data) << entries[i].name;
  }
  // The CRC-32 of no bytes is 0; this is the entry "empty-stored".
  EXPECT_EQ(entries[3].crc32, 0u);
}

TEST(ZipReader, OpenFailures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::string error;
  };
  const auto zip = [](ZipArchive a) { return tools::WriteZip(a); };
  const ZipFile one = tools::Entry("a.txt", "a", 0);
  std::vector<uint8_t> cut = zip(tools::Archive({one}));
  cut.resize(cut.size() - 1);  // the record no longer fits
  std::vector<uint8_t> bad_signature = zip(tools::Archive({one}));
  // Counted back from the end: 22 bytes of end record, 46 of fixed directory entry and 5 of name
  // "a.txt". The archive has 109 bytes (36 local, 51 directory, 22 end), so this is byte 36.
  bad_signature[bad_signature.size() - 22 - 46 - 5] ^= 0xFF;  // first byte of the directory entry

  // The end record takes 22 bytes, so 21 can never hold one, and its 16-bit comment length allows
  // at most 65535. For the directory offset of 50, the 51 directory bytes would end at 101, past
  // the end record at 87; this is reported in the same words as ZIP64.
  const Case cases[] = {
      {"21 bytes", std::vector<uint8_t>(21, 0), false, "not a zip archive"},
      {"empty archive", zip({}), true, ""},
      {"no record", std::vector<uint8_t>(1000, 0), false, "not a zip archive"},
      {"cut record", cut, false, "not a zip archive"},
      {"longest comment",
       zip(tools::Archive({}, [](ZipArchive& a) { a.comment = std::string(65535, 'c'); })), true,
       ""},
      {"ZIP64 count", zip(tools::Archive({one}, [](ZipArchive& a) { a.entry_count = 0xFFFF; })),
       false, "unsupported zip archive (ZIP64)"},
      {"ZIP64 offset",
       zip(tools::Archive({one}, [](ZipArchive& a) { a.directory_offset = 0xFFFFFFFF; })), false,
       "unsupported zip archive (ZIP64)"},
      {"directory past the record",
       zip(tools::Archive({one}, [](ZipArchive& a) { a.directory_offset = 50; })), false,
       "unsupported zip archive (ZIP64)"},
      {"more entries than the directory holds",
       zip(tools::Archive({one}, [](ZipArchive& a) { a.entry_count = 2; })), false,
       "damaged zip archive"},
      {"entry without signature", bad_signature, false, "damaged zip archive"},
      {"encrypted",
       zip(tools::Archive({tools::Entry("secret", "x", 0, [](ZipFile& f) { f.flags = 1; })})),
       false, "unsupported zip entry (encrypted or ZIP64): secret"},
      {"ZIP64 sizes",
       zip(tools::Archive(
           {tools::Entry("huge", "x", 0, [](ZipFile& f) { f.compressed_size = 0xFFFFFFFF; })})),
       false, "unsupported zip entry (encrypted or ZIP64): huge"},
  };
  for (const Case& c : cases) {
    Opened o = Open(c.bytes);
    EXPECT_EQ(o.ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(o.error, c.error) << c.name;
    }
  }

  // A comment longer than the record allows hides the record.
  std::vector<uint8_t> long_comment = zip({});
  // Bytes 20 and 21 of the record are the comment length, here 65535, but 65536 bytes follow. The
  // record then starts 65558 bytes before the end, one more than the longest legal record and
  // comment take.
  long_comment[20] = 0xFF;
  long_comment[21] = 0xFF;
  long_comment.insert(long_comment.end(), 65536, 'c');
  Opened o = Open(long_comment);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "not a zip archive");
}

TEST(ZipReader, ExtractFailures) {
  struct Case {
    const char* name;
    ZipFile file;
    std::string error;
  };
  // These entries pass Open and are refused only on extraction. A stored entry must have equal
  // sizes, here 3 against 4, and 0x80000000 is one more than the largest size the reader takes.
  // The CRC has a message of its own, which tells wrong content from a wrong structure.
  const Case cases[] = {
      {"bzip2", tools::Entry("b", "raw", 12), "unsupported compression in b"},
      {"stored sizes differ",
       tools::Entry("s", "abc", 0, [](ZipFile& f) { f.uncompressed_size = 4; }),
       "damaged zip archive: s"},
      {"data past the end",
       tools::Entry("p", "abc", 0, [](ZipFile& f) { f.compressed_size = 100000; }),
       "damaged zip archive: p"},
      {"2 GiB", tools::Entry("g", "abc", 0, [](ZipFile& f) { f.uncompressed_size = 0x80000000u; }),
       "damaged zip archive: g"},
      {"wrong checksum", tools::Entry("c", "abc", 0, [](ZipFile& f) { f.crc32 = 1; }),
       "damaged zip archive (CRC): c"},
      {"inflates to another length",
       tools::Entry("l", "abcdef", 8, [](ZipFile& f) { f.uncompressed_size = 3; }),
       "damaged zip archive: l"},
  };
  for (const Case& c : cases) {
    Opened o = Open(tools::Archive({c.file}));
    ASSERT_TRUE(o.ok) << c.name << ": " << o.error;
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(o.reader.Extract(o.reader.entries()[0], out, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ZipReader, EveryFlippedByteOfDeflatedDataIsCaught) {
  // Varied lines keep the packed data long enough to give many places to flip; a single repeated
  // line would shrink to almost nothing.
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const ZipArchive archive = tools::Archive({tools::Entry("data.txt", text, 8)});
  const std::vector<uint8_t> clean = tools::WriteZip(archive);
  // Valid only while the local header has no extra field and the name is "data.txt", 8 characters
  // long.
  const size_t start = 30 + 8;  // local header and name
  const size_t packed = tools::DeflateRaw(text).size();
  for (size_t i = 0; i < packed; i += 13) {
    std::vector<uint8_t> bytes = clean;
    bytes[start + i] ^= 0x20;
    Opened o = Open(bytes);
    ASSERT_TRUE(o.ok);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(o.reader.Extract(o.reader.entries()[0], out, error)) << "byte " << i;
    // A flipped bit may break the deflate stream or its length, or may decode to other text of the
    // right length, which only the CRC notices. Both messages are therefore right.
    EXPECT_TRUE(error == "damaged zip archive: data.txt" ||
                error == "damaged zip archive (CRC): data.txt")
        << error;
  }
}

TEST(ZipReader, LocalHeaderOutOfTheFile) {
  // A directory entry pointing at another entry's data instead of a header.
  ZipArchive archive = tools::Archive({tools::Entry("a", "aaaa", 0)});
  std::vector<uint8_t> bytes = tools::WriteZip(archive);
  const size_t dir = bytes.size() - 22 - 46 - 1;
  // Offset 42 of a directory entry holds the low byte of the local header's position, which was 0.
  // Open does not follow that position, so the error comes from Extract.
  bytes[dir + 42] = 5;  // local header offset 5: no signature there
  Opened o = Open(bytes);
  ASSERT_TRUE(o.ok);
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(o.reader.Extract(o.reader.entries()[0], out, error));
  EXPECT_EQ(error, "damaged zip archive: a");
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// The deflated form of `count` zero bytes, made with zlib in pieces: each
// MiB after a full flush decodes on its own, so one piece repeats.
std::string DeflatedZeros(uint64_t count) {
  const std::vector<uint8_t> zeros(1u << 20, 0);
  const auto deflate_piece = [&](size_t size, int flush) {
    z_stream z{};
    // The negative window size of -15 gives raw deflate without zlib's header and trailer, the
    // form that zip entries hold.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound reckons with a finished stream; the 64 bytes more leave room for the flush
    // marker, so that a single deflate call is enough.
    std::string out(deflateBound(&z, size) + 64, '\0');
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  const std::string whole_mib = deflate_piece(zeros.size(), Z_FULL_FLUSH);
  std::string stream;
  for (uint64_t left = count; left > 0;) {
    // Must be ">" and not ">=": the last piece, even a whole MiB, has to go through Z_FINISH, or
    // the stream would lack its final block. For 2^31 - 1 bytes this gives 2047 repeated pieces
    // and a last one of 1048575 bytes.
    if (left > zeros.size()) {
      stream += whole_mib;
      left -= zeros.size();
    } else {
      stream += deflate_piece(static_cast<size_t>(left), Z_FINISH);
      left = 0;
    }
  }
  return stream;
}

// zlib's own CRC-32 of `count` zero bytes.
uint32_t ZlibCrcOfZeros(uint64_t count) {
  const std::vector<uint8_t> zeros(1u << 20, 0);
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t left = count; left > 0;) {
    // Taking at most 1 MiB at a time keeps the length within uInt and lets one small buffer serve
    // for any count.
    const uInt n = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    crc = crc32(crc, zeros.data(), n);
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

// An archive of one deflated entry whose packed bytes are given as they are.
std::vector<uint8_t> ArchiveOfPacked(const std::string& name, const std::string& packed,
                                     uint32_t crc, uint32_t size) {
  std::vector<uint8_t> bytes =
      tools::WriteZip(tools::Archive({tools::Entry(name, packed, 0, [&](ZipFile& f) {
        // The writer would otherwise describe the packed bytes themselves. The compressed size is
        // left alone, since the packed length is already right for it.
        f.crc32 = crc;
        f.uncompressed_size = size;
      })}));
  // Stored as written, then marked deflated in both records.
  const size_t directory = bytes.size() - 22 - 46 - name.size();
  // The method field is at offset 8 in the local header and at offset 10 in the directory entry.
  // Both must be changed, or the two records would disagree.
  bytes[8] = 8;
  bytes[directory + 10] = 8;
  return bytes;
}

// An entry of 2^31 - 1 bytes is the largest the reader takes: it unpacks
// whole; one byte more is refused as damaged.
TEST(ZipReader, AnEntryJustUnderTwoGibibytesUnpacks) {
  const uint64_t size = (uint64_t{1} << 31) - 1;
  const std::vector<uint8_t> bytes = ArchiveOfPacked(
      "big.bin", DeflatedZeros(size), ZlibCrcOfZeros(size), static_cast<uint32_t>(size));
  Opened o = Open(bytes);
  ASSERT_TRUE(o.ok) << o.error;
  uint64_t produced = 0;
  size_t largest_piece = 0;
  bool all_zero = true;
  std::string error;
  // Goes through the callback, so the 2 GiB are never held in memory at once.
  const bool ok = o.reader.ExtractTo(
      o.reader.entries()[0],
      [&](std::span<const uint8_t> piece) {
        produced += piece.size();
        largest_piece = std::max(largest_piece, piece.size());
        // Only the ends of a piece are looked at, to keep 2 GiB quick; the reader's CRC check
        // covers the bytes between. The test for an empty piece comes first because front() and
        // back() need at least one byte.
        all_zero = all_zero && (piece.empty() || (piece.front() == 0 && piece.back() == 0));
        return true;
      },
      error);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(produced, size);
  EXPECT_TRUE(all_zero);
  EXPECT_LE(largest_piece, size_t{256} << 10);
}

// Archives built to cost the reader more than they hold.
TEST(ZipReader, HostileArchives) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // The largest size the reader accepts, so the size limit alone does not refuse these entries and
  // the data itself has to give them away.
  const uint32_t kDeclared = 0x7FFFFFFF;
  const std::string small_bomb = DeflatedZeros(uint64_t{1} << 20);
  // The CRC of 0 given to the deflated entries plays no part: their lengths are found wrong first,
  // so the expected messages do not mention the CRC.
  const Case cases[] = {
      // The data inflates to less than declared: found when it ends.
      {"deflated entry declaring 2 GiB", ArchiveOfPacked("bomb", small_bomb, 0, kDeclared),
       "damaged zip archive: bomb"},
      // A stored entry cannot be longer than the archive.
      {"stored entry declaring 2 GiB",
       tools::WriteZip(tools::Archive({tools::Entry("s", "abc", 0,
                                                    [&](ZipFile& f) {
                                                      f.compressed_size = kDeclared;
                                                      f.uncompressed_size = kDeclared;
                                                    })})),
       "damaged zip archive: s"},
      // The data goes on past the declared size: refused at the first byte
      // too many.
      {"deflated entry longer than declared", ArchiveOfPacked("long", small_bomb, 0, 1000),
       "damaged zip archive: long"},
      {"stream cut short", ArchiveOfPacked("cut", small_bomb.substr(0, 100), 0, 1u << 20),
       "damaged zip archive: cut"},
  };
  for (const Case& c : cases) {
    Opened o = Open(c.bytes);
    ASSERT_TRUE(o.ok) << c.name << ": " << o.error;
    uint64_t produced = 0;
    std::string error;
    // Pieces may reach the callback before the damage is found, so output counts only once
    // ExtractTo has returned true.
    EXPECT_FALSE(o.reader.ExtractTo(
        o.reader.entries()[0],
        [&](std::span<const uint8_t> piece) {
          produced += piece.size();
          return true;
        },
        error))
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // Even on failure the callback must not receive more than the declared size: the entry "long"
    // holds 1048576 bytes but may hand out at most 1000.
    EXPECT_LE(produced, o.reader.entries()[0].uncompressed_size) << c.name;
  }
}

}  // namespace
}  // namespace launcher
