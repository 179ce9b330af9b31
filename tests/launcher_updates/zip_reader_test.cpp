#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/updates/zip_reader.h"
#include "zip_writer.h"

namespace launcher {
namespace {

using tools::ZipArchive;
using tools::ZipFile;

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
  bad_signature[bad_signature.size() - 22 - 46 - 5] ^= 0xFF;  // first byte of the directory entry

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
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const ZipArchive archive = tools::Archive({tools::Entry("data.txt", text, 8)});
  const std::vector<uint8_t> clean = tools::WriteZip(archive);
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
