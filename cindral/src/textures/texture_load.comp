#version 450
// Texture loads: untile, byte-swap and convert guest texel blocks read
// straight from the guest memory mirror into host blocks in a staging
// buffer. One source, built once per load module with these defines:
//   BLOCKS_LOG2     blocks each invocation converts, as a power of two
//   GUEST_BPB_LOG2  log2 of the guest bytes per block
//   HOST_BPB        host bytes per block in the staging buffer
//   one LOAD_* kind (below)
// Invocation (x, y, z) converts blocks 2^BLOCKS_LOG2 * x and on of block
// row y of slice z; it reads two pieces of guest data and writes its host
// blocks (or, for the decompressing kinds, host texel rows).

layout(local_size_x = 4, local_size_y = 32, local_size_z = 1) in;

layout(std430, set = 1, binding = 0) readonly buffer XeTextureLoadSourceBuffer {
  uvec4 data[];
} XeTextureLoadSource;

layout(std430, set = 0, binding = 0) writeonly buffer XeTextureLoadDestBuffer {
  uvec4 data[];
} XeTextureLoadDest;

layout(push_constant) uniform XeTextureLoadConstantsBlock {
  uint flags;  // bit 0 tiled, bit 1 3D, bits 2-3 endianness
  uint guest_offset;
  uint guest_pitch;  // blocks when tiled, bytes when linear
  uint guest_slice_height;
  uint size_x;  // guest blocks across
  uint size_y;  // guest block rows
  uint size_z;
  uint host_offset;
  uint host_pitch;
  uint height_texels;
} XeTextureLoadConstants;

#define C XeTextureLoadConstants

uint TiledOffset2D(int x, int y, uint pitch, uint l) {
  uint ux = uint(x), uy = uint(y);
  uint macro = (uint(y >> 5) * ((pitch + 31u) >> 5) + uint(x >> 5)) << (l + 7u);
  uint micro = ((ux & 7u) + ((uy & 14u) << 2)) << l;
  uint t = ((micro & ~15u) << 1) + (micro & 15u) + ((uy & 1u) << 4) + macro;
  return (t & 63u) | (((uint(x >> 3) + ((uy >> 2) & 2u)) & 3u) << 6) | (((t >> 6) & 7u) << 8) |
         (((uy >> 4) & 1u) << 11) | ((t >> 9) << 12);
}

uint TiledOffset3D(int x, int y, int z, uint pitch, uint height, uint l) {
  uint ux = uint(x), uy = uint(y), uz = uint(z);
  uint z4 = uint(z >> 2);
  uint macro = (((height + 31u) >> 5) * 2u * z4 + (uy >> 4)) * ((pitch + 31u) >> 5) + uint(x >> 5);
  macro = (macro << (l + 6u)) & 0x0FFFFFFFu;
  uint micro = ((ux & 7u) + ((uy & 6u) << 2)) << l;
  uint t = (((micro & ~15u) + macro * 2u) * 2u) + ((uz & 3u) << (l + 6u)) + ((uy & 1u) << 4) +
           (micro & 15u);
  uint b = (uy >> 3) + z4;
  uint bank = ((((ux >> 2) & 6u) + 4u * b) & 6u);
  return (t & 63u) | (((((t >> 6) & 7u) << 3 | (b & 1u) << 6 | bank) << 5) + ((t >> 9) << 12));
}

// Reads outside the source view give zeros.
uvec4 Load16(uint address) {
  uint i = address >> 4;
  return i < uint(XeTextureLoadSource.data.length()) ? XeTextureLoadSource.data[i] : uvec4(0u);
}

uvec2 Load8(uint address) {
  uvec4 v = Load16(address);
  return ((address >> 3) & 1u) != 0u ? v.zw : v.xy;
}

void Store16(uint address, uvec4 value) {
  uint i = address >> 4;
  if (i < uint(XeTextureLoadDest.data.length())) XeTextureLoadDest.data[i] = value;
}

uvec4 Swap8In16(uvec4 v) {
  return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
}

uvec4 SwapWords(uvec4 v, uint mode) {
  if (mode == 1u) return Swap8In16(v);
  if (mode == 2u) v = Swap8In16(v);
  if (mode == 2u || mode == 3u) return (v << 16) | (v >> 16);
  return v;
}

uint Expand5(uint c) {
  return (c << 3) | (c >> 2);
}
uint Expand6(uint c) {
  return (c << 2) | (c >> 4);
}

uint PackBytes(uvec4 b) {
  return b.x | (b.y << 8) | (b.z << 16) | (b.w << 24);
}

// --- block decoding -----------------------------------------------------

// Row `row` of a colour block as four RGBA8 texels.
uvec4 ColorRow(uint w0, uint w1, uint row, bool three_colour_mode) {
  uint e0 = w0 & 0xFFFFu, e1 = w0 >> 16;
  uvec3 c0 = uvec3(Expand5(e0 >> 11), Expand6((e0 >> 5) & 63u), Expand5(e0 & 31u));
  uvec3 c1 = uvec3(Expand5(e1 >> 11), Expand6((e1 >> 5) & 63u), Expand5(e1 & 31u));
  bool four = !three_colour_mode || e0 > e1;
  uvec4 result;
  for (uint i = 0u; i < 4u; ++i) {
    uint code = (w1 >> (2u * (row * 4u + i))) & 3u;
    uvec4 texel;
    if (code == 0u) {
      texel = uvec4(c0, 255u);
    } else if (code == 1u) {
      texel = uvec4(c1, 255u);
    } else if (four) {
      texel = code == 2u ? uvec4((2u * c0 + c1) / 3u, 255u) : uvec4((c0 + 2u * c1) / 3u, 255u);
    } else {
      texel = code == 2u ? uvec4((c0 + c1) / 2u, 255u) : uvec4(0u);
    }
    result[i] = PackBytes(texel);
  }
  return result;
}

uint Bits3(uint lo, uint hi, uint p) {
  if (p >= 32u) return (hi >> (p - 32u)) & 7u;
  uint v = lo >> p;
  if (p > 29u) v |= hi << (32u - p);
  return v & 7u;
}

// Row `row` of a single-channel block as four bytes.
uvec4 SingleChannelRow(uint w0, uint w1, uint row) {
  uint v0 = w0 & 0xFFu, v1 = (w0 >> 8) & 0xFFu;
  uvec4 result;
  for (uint i = 0u; i < 4u; ++i) {
    uint code = Bits3(w0, w1, 16u + 3u * (row * 4u + i));
    uint value;
    if (code == 0u) {
      value = v0;
    } else if (code == 1u) {
      value = v1;
    } else if (v0 > v1) {
      value = ((8u - code) * v0 + (code - 1u) * v1) / 7u;
    } else if (code <= 5u) {
      value = ((6u - code) * v0 + (code - 1u) * v1) / 5u;
    } else {
      value = code == 6u ? 0u : 255u;
    }
    result[i] = value;
  }
  return result;
}

// Row `row` of a block of 4-bit values, each widened to a byte.
uvec4 Alpha4Row(uint w0, uint w1, uint row) {
  uint bits = ((row < 2u ? w0 : w1) >> (16u * (row & 1u))) & 0xFFFFu;
  uvec4 result;
  for (uint i = 0u; i < 4u; ++i) result[i] = ((bits >> (4u * i)) & 15u) * 17u;
  return result;
}

float Float20e4To32(uint v) {
  v &= 0xFFFFFFu;
  if (v == 0u) return 0.0;
  uint m = v & 0xFFFFFu;
  uint bits;
  if ((v >> 20) != 0u) {
    bits = v * 8u + 0x38000000u;
  } else {
    uint lz = 31u - uint(findMSB(m));
    bits = ((m << (lz - 11u)) & 0xFFFFFu) * 8u - (lz << 23) + 0x3E000000u;
  }
  return uintBitsToFloat(bits);
}

void main() {
  uvec3 id = gl_GlobalInvocationID;
  uint bx = id.x << BLOCKS_LOG2, by = id.y, bz = id.z;
  if (bx >= C.size_x || by >= C.size_y) return;
  bool tiled = (C.flags & 1u) != 0u;
  bool is_3d = (C.flags & 2u) != 0u;
  uint endian = (C.flags >> 2) & 3u;

  uint address = C.guest_offset;
  if (tiled) {
    address += is_3d ? TiledOffset3D(int(bx), int(by), int(bz), C.guest_pitch,
                                     C.guest_slice_height, GUEST_BPB_LOG2)
                     : TiledOffset2D(int(bx), int(by), C.guest_pitch, GUEST_BPB_LOG2);
  } else {
    address += (bx << GUEST_BPB_LOG2) + (bz * C.guest_slice_height + by) * C.guest_pitch;
  }

#if GUEST_BPB_LOG2 == 0
  // 1-byte blocks: two 8-byte pieces, no byte-order step.
  uvec4 p0 = uvec4(Load8(address), Load8(address + (tiled ? 64u : 8u)));
  uvec4 p1 = uvec4(0u);
#else
  uvec4 p0 = Load16(address);
  uvec4 p1 = Load16(address + (tiled ? (GUEST_BPB_LOG2 >= 2 ? 32u : 64u) : 16u));
#if defined(TEXELS_16_BIT)
  // Data in 16-bit units: only the swap inside 16-bit halves applies.
  if (endian == 1u) {
    p0 = Swap8In16(p0);
    p1 = Swap8In16(p1);
  }
#else
  p0 = SwapWords(p0, endian);
  p1 = SwapWords(p1, endian);
#endif
#endif
  uint w[8] = uint[8](p0.x, p0.y, p0.z, p0.w, p1.x, p1.y, p1.z, p1.w);

#if defined(LOAD_DECOMPRESS)
  // Host texels: x and y in texels, slices of the level's texel height.
  uint texel_x = bx * 4u;
  for (uint row = 0u; row < 4u; ++row) {
    uint texel_y = by * 4u + row;
    if (texel_y >= C.height_texels) break;
    uint host = C.host_offset + (bz * C.height_texels + texel_y) * C.host_pitch +
                texel_x * HOST_BPB;
#if defined(LOAD_DXT1)
    for (uint k = 0u; k < 4u; ++k) Store16(host + 16u * k, ColorRow(w[2u * k], w[2u * k + 1u], row, true));
#elif defined(LOAD_DXT3) || defined(LOAD_DXT5)
    for (uint k = 0u; k < 2u; ++k) {
      uvec4 texels = ColorRow(w[4u * k + 2u], w[4u * k + 3u], row, false);
#if defined(LOAD_DXT3)
      uvec4 alpha = Alpha4Row(w[4u * k], w[4u * k + 1u], row);
#else
      uvec4 alpha = SingleChannelRow(w[4u * k], w[4u * k + 1u], row);
#endif
      Store16(host + 16u * k, (texels & 0x00FFFFFFu) | (alpha << 24));
    }
#elif defined(LOAD_DXN)
    uvec4 r0 = SingleChannelRow(w[0], w[1], row), g0 = SingleChannelRow(w[2], w[3], row);
    uvec4 r1 = SingleChannelRow(w[4], w[5], row), g1 = SingleChannelRow(w[6], w[7], row);
    uvec4 rg0 = r0 | (g0 << 8), rg1 = r1 | (g1 << 8);
    Store16(host, uvec4(rg0.x | (rg0.y << 16), rg0.z | (rg0.w << 16), rg1.x | (rg1.y << 16),
                        rg1.z | (rg1.w << 16)));
#elif defined(LOAD_DXT3A) || defined(LOAD_DXT5A)
    uvec4 out_row;
    for (uint k = 0u; k < 4u; ++k) {
#if defined(LOAD_DXT3A)
      out_row[k] = PackBytes(Alpha4Row(w[2u * k], w[2u * k + 1u], row));
#else
      out_row[k] = PackBytes(SingleChannelRow(w[2u * k], w[2u * k + 1u], row));
#endif
    }
    Store16(host, out_row);
#elif defined(LOAD_CTX1)
    uint packed[8];
    for (uint k = 0u; k < 4u; ++k) {
      uint e = w[2u * k], codes = w[2u * k + 1u];
      uvec2 e0 = uvec2((e >> 8) & 0xFFu, e & 0xFFu), e1 = uvec2(e >> 24, (e >> 16) & 0xFFu);
      uint xy[4];
      for (uint i = 0u; i < 4u; ++i) {
        uint code = (codes >> (2u * (row * 4u + i))) & 3u;
        uvec2 v = code == 0u   ? e0
                  : code == 1u ? e1
                  : code == 2u ? (2u * e0 + e1) / 3u
                               : (e0 + 2u * e1) / 3u;
        xy[i] = v.x | (v.y << 8);
      }
      packed[2u * k] = xy[0] | (xy[1] << 16);
      packed[2u * k + 1u] = xy[2] | (xy[3] << 16);
    }
    Store16(host, uvec4(packed[0], packed[1], packed[2], packed[3]));
    Store16(host + 16u, uvec4(packed[4], packed[5], packed[6], packed[7]));
#endif
  }
#else
  uint host = C.host_offset + bx * HOST_BPB + (bz * C.size_y + by) * C.host_pitch;
#if defined(LOAD_COPY)
#if GUEST_BPB_LOG2 == 0
  Store16(host, p0);
#else
  Store16(host, p0);
  Store16(host + 16u, p1);
#endif
#elif defined(LOAD_R5G5B5A1)
  for (uint i = 0u; i < 8u; ++i)
    w[i] = (w[i] & 0x83E083E0u) | ((w[i] & 0x001F001Fu) << 10) | ((w[i] >> 10) & 0x001F001Fu);
  Store16(host, uvec4(w[0], w[1], w[2], w[3]));
  Store16(host + 16u, uvec4(w[4], w[5], w[6], w[7]));
#elif defined(LOAD_R5G5B6)
  for (uint i = 0u; i < 8u; ++i) {
    uint lo = w[i] & 0xFFFFu, hi = w[i] >> 16;
    lo = ((lo >> 5) | (lo << 11)) & 0xFFFFu;
    hi = ((hi >> 5) | (hi << 11)) & 0xFFFFu;
    w[i] = lo | (hi << 16);
  }
  Store16(host, uvec4(w[0], w[1], w[2], w[3]));
  Store16(host + 16u, uvec4(w[4], w[5], w[6], w[7]));
#elif defined(LOAD_R5G6B5) || defined(LOAD_R4G4B4A4)
  for (uint q = 0u; q < 4u; ++q) {
    uvec4 texels;
    for (uint i = 0u; i < 4u; ++i) {
      uint texel = (w[2u * q + (i >> 1)] >> (16u * (i & 1u))) & 0xFFFFu;
#if defined(LOAD_R5G6B5)
      uint blue_byte = Expand5(texel >> 11);
      texels[i] = PackBytes(uvec4(Expand5(texel & 31u), Expand6((texel >> 5) & 63u), blue_byte,
                                  blue_byte));
#else
      texels[i] = PackBytes(uvec4(texel & 15u, (texel >> 4) & 15u, (texel >> 8) & 15u,
                                  texel >> 12) * 17u);
#endif
    }
    Store16(host + 16u * q, texels);
  }
#elif defined(LOAD_GBGR) || defined(LOAD_BGRG)
  for (uint q = 0u; q < 4u; ++q) {
    uvec4 texels;
    for (uint i = 0u; i < 2u; ++i) {
      uint v = w[2u * q + i];
      uint b0 = v & 0xFFu, b1 = (v >> 8) & 0xFFu, b2 = (v >> 16) & 0xFFu, b3 = v >> 24;
#if defined(LOAD_GBGR)
      texels[2u * i] = PackBytes(uvec4(b3, b0, b1, b1));
      texels[2u * i + 1u] = PackBytes(uvec4(b3, b2, b1, b1));
#else
      texels[2u * i] = PackBytes(uvec4(b2, b1, b0, b0));
      texels[2u * i + 1u] = PackBytes(uvec4(b2, b3, b0, b0));
#endif
    }
    Store16(host + 16u * q, texels);
  }
#elif defined(LOAD_R10G11B11) || defined(LOAD_R11G11B10)
  for (uint q = 0u; q < 4u; ++q) {
    uvec4 texels;
    for (uint i = 0u; i < 2u; ++i) {
      uint v = w[2u * q + i];
#if defined(LOAD_R10G11B11)
      uint r = v & 0x3FFu, g = (v >> 10) & 0x7FFu, b = v >> 21;
      r = (r << 6) | (r >> 4);
      g = (g << 5) | (g >> 6);
      b = (b << 5) | (b >> 6);
#else
      uint r = v & 0x7FFu, g = (v >> 11) & 0x7FFu, b = v >> 22;
      r = (r << 5) | (r >> 6);
      g = (g << 5) | (g >> 6);
      b = (b << 6) | (b >> 4);
#endif
      texels[2u * i] = r | (g << 16);
      texels[2u * i + 1u] = b | 0xFFFF0000u;
    }
    Store16(host + 16u * q, texels);
  }
#elif defined(LOAD_DEPTH_UNORM) || defined(LOAD_DEPTH_FLOAT)
  for (uint i = 0u; i < 8u; ++i) {
    uint d = w[i] >> 8;
#if defined(LOAD_DEPTH_UNORM)
    w[i] = floatBitsToUint(float(d + (d >> 23)) * (1.0 / 16777216.0));
#else
    w[i] = floatBitsToUint(Float20e4To32(d));
#endif
  }
  Store16(host, uvec4(w[0], w[1], w[2], w[3]));
  Store16(host + 16u, uvec4(w[4], w[5], w[6], w[7]));
#endif
#endif
}
