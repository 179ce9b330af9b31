/*
 * Computes SHA-256 digests of memory or of a file through Windows' CNG. Both functions feed one
 * hash object and then finish it; the file version reads in blocks, so memory use does not grow
 * with the file, and returns no value when opening, reading or hashing fails.
 */
#include "platform/sha256.h"

#include <windows.h>
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <vector>

namespace platform {
namespace {

// A CNG SHA-256 hash object, finished into a digest.
class Hash {
 public:
  Hash() {
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      algorithm_ = nullptr;
      return;
    }
    // If either step fails hash_ stays null, which ok() reports; Add and Finish need it checked
    // first.
    if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) hash_ = nullptr;
  }
  ~Hash() {
    // The hash goes before the provider it was created from.
    if (hash_) BCryptDestroyHash(hash_);
    if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  bool ok() const { return hash_ != nullptr; }
  bool Add(const uint8_t* data, size_t size) {
    while (size > 0) {
      // CNG takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB takes
      // three passes.
      const ULONG chunk = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
      if (BCryptHashData(hash_, const_cast<PUCHAR>(data), chunk, 0) != 0) return false;
      data += chunk;
      size -= chunk;
    }
    return true;
  }
  bool Finish(Sha256Digest& out) {
    return BCryptFinishHash(hash_, out.data(), static_cast<ULONG>(out.size()), 0) == 0;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

Sha256Digest Sha256(std::span<const uint8_t> data) {
  Sha256Digest out{};
  Hash hash;
  if (hash.ok() && hash.Add(data.data(), data.size())) hash.Finish(out);
  return out;
}

std::optional<Sha256Digest> Sha256File(const std::filesystem::path& path) {
  // Without write sharing the open fails while another handle can write to the file, and new
  // writers are kept out during hashing. Renaming and deleting stay possible.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  Hash hash;
  bool ok = hash.ok();
  std::vector<uint8_t> buffer(1u << 20);
  while (ok) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      ok = false;
    else if (n == 0)
      break;
    else
      ok = hash.Add(buffer.data(), n);
  }
  CloseHandle(file);
  Sha256Digest out{};
  // An empty file ends the loop at its first read and still yields a valid digest, that of zero
  // bytes.
  if (!ok || !hash.Finish(out)) return std::nullopt;
  return out;
}

}  // namespace platform
