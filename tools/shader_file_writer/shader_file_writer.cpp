/*
 * Builds its byte images in memory, with header numbers stored big-endian through PutBe32.
 * ChunkedFile cuts contents into Chunk records and hands them to ChunkChain, which packs each one
 * with Deflate unless a ready payload is set. Container works apart from that path, and its result
 * can serve as contents.
 */
#include "shader_file_writer.h"

#include <zlib.h>

#include <algorithm>

namespace shader_file_writer {
namespace {

// Overwrites four bytes already in the buffer, so callers size it first.
void PutBe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value >> 24);
  out[at + 1] = uint8_t(value >> 16);
  out[at + 2] = uint8_t(value >> 8);
  out[at + 3] = uint8_t(value);
}

}  // namespace

std::vector<uint8_t> Container(uint8_t stage, std::span<const uint32_t> microcode,
                               uint32_t distance) {
  // The words never start before byte 12, where the header ends, though a smaller distance is
  // still written as given. Distance 16 with 3 words gives 28 bytes.
  std::vector<uint8_t> out(std::max<size_t>(distance, 12) + microcode.size() * 4, 0);
  out[0] = 0x10;
  out[1] = 0x2A;
  out[2] = 0x11;
  out[3] = stage == 0 ? 0x01 : 0x00;
  PutBe32(out, 4, distance);
  PutBe32(out, 8, uint32_t(microcode.size() * 4));
  for (size_t i = 0; i < microcode.size(); ++i)
    PutBe32(out, std::max<size_t>(distance, 12) + 4 * i, microcode[i]);
  return out;
}

std::vector<uint8_t> Deflate(std::span<const uint8_t> data) {
  z_stream stream{};
  // Negative window bits make zlib leave out its wrapper.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound leaves room for the single Z_FINISH call to write everything.
  std::vector<uint8_t> out(deflateBound(&stream, uLong(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = uInt(data.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<uint8_t> ChunkChain(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> file;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    const std::vector<uint8_t> payload = chunk.payload ? *chunk.payload : Deflate(chunk.data);
    const size_t at = file.size();
    // The fields end at byte 28, so a smaller header_size is recorded but does not pull the
    // payload over them.
    const uint32_t length = std::max<uint32_t>(chunk.header_size, 28) + uint32_t(payload.size());
    file.resize(at + length, 0);
    file[at] = 'C';
    file[at + 1] = 'H';
    file[at + 2] = 'N';
    file[at + 3] = 'K';
    PutBe32(file, at + 4, chunk.header_size);
    PutBe32(file, at + 8, chunk.payload_size.value_or(uint32_t(payload.size())));
    // An override changes this field alone; the chunks still lie back to back.
    PutBe32(file, at + 12, chunk.next.value_or(i + 1 < chunks.size() ? length : 0));
    PutBe32(file, at + 20, chunk.uncompressed_size.value_or(uint32_t(chunk.data.size())));
    PutBe32(file, at + 24, chunk.offset);
    std::copy(payload.begin(), payload.end(),
              file.begin() + ptrdiff_t(at + std::max<uint32_t>(chunk.header_size, 28)));
  }
  return file;
}

std::vector<uint8_t> ChunkedFile(std::span<const uint8_t> contents, uint32_t chunk_size) {
  std::vector<Chunk> chunks;
  // 300 bytes cut by 128 give offsets 0, 128 and 256, the last holding 44 bytes. chunk_size must
  // not be 0, as it advances the loop.
  for (size_t at = 0; at < contents.size(); at += chunk_size) {
    const size_t size = std::min<size_t>(chunk_size, contents.size() - at);
    chunks.push_back(
        {.data = {contents.begin() + ptrdiff_t(at), contents.begin() + ptrdiff_t(at + size)},
         .offset = uint32_t(at)});
  }
  return ChunkChain(chunks);
}

}  // namespace shader_file_writer
