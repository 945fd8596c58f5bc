// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrobel {

// Numbers as disk formats store them: little-endian (FAT, partition tables,
// VDI) or big-endian (qcow, VHD), from the bytes at `p`.

inline std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t Le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Le32(p + 4)) << 32 | Le32(p);
}
inline std::uint32_t Be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline std::uint64_t Be64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Be32(p)) << 32 | Be32(p + 4);
}

// The same at `at` of `bytes`, which holds them.
inline const unsigned char* At(std::string_view bytes, std::size_t at) {
  return reinterpret_cast<const unsigned char*>(bytes.data() + at);
}
inline std::uint32_t Le32(std::string_view bytes, std::size_t at) { return Le32(At(bytes, at)); }
inline std::uint64_t Le64(std::string_view bytes, std::size_t at) { return Le64(At(bytes, at)); }
inline std::uint32_t Be32(std::string_view bytes, std::size_t at) { return Be32(At(bytes, at)); }
inline std::uint64_t Be64(std::string_view bytes, std::size_t at) { return Be64(At(bytes, at)); }

}  // namespace kestrobel
