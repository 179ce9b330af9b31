/*
 * Checks SHA-256 against known digests, and the hashing of a file against the hashing of the same
 * bytes in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/sha256.h"

namespace {

// The span does not own the bytes; a temporary string passed here lives only to the end of the
// full expression.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, KnownVectorsAndFilesAcrossChunks) {
  EXPECT_EQ(platform::ToHex(platform::Sha256(Bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(platform::ToHex(platform::Sha256(Bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A file a little over 1 MiB crosses the chunk boundary.
  const std::string content((1u << 20) + 3, 'q');
  const auto path = std::filesystem::temp_directory_path() /
                    ("corvane_sha256_" + std::to_string(platform::CurrentProcessId()));
  // The unnamed stream closes at the end of this statement, so the whole content is written before
  // the file is hashed.
  std::ofstream(path, std::ios::binary) << content;
  const auto digest = platform::Sha256File(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, platform::Sha256(Bytes(content)));
  // The file is gone by now, so this covers a path that cannot be opened.
  EXPECT_FALSE(platform::Sha256File(path).has_value());
}

}  // namespace
