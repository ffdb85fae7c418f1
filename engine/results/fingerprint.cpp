/*
 * Hashes the sector at offset 0, the second sector, the scan base and the first sector of each
 * partition not marked lost, each read once in ascending offset order, into a hex SHA-256.
 */
#include "engine/results/fingerprint.h"

#include <cstdio>
#include <set>

#include "engine/base/sha256.h"

namespace kv {

std::string MediumFingerprint(Disk& d, const std::vector<Part>& parts, int64_t base) {
  const int64_t S = d.Sector > 0 ? d.Sector : 512;
  // The set merges repeated offsets and orders them, so the order of the parts does not change the
  // hash.
  std::set<int64_t> at = {0, S, base};
  for (auto& p : parts)
    if (!p.Lost && p.Off >= 0) at.insert(p.Off);
  Sha256 h;
  for (int64_t off : at) {
    if (off < 0 || off >= d.Size()) continue;
    std::vector<uint8_t> b = d.Read(off, S);
    uint8_t head[16];
    // Each block is preceded by its offset and read length as 8-byte little-endian numbers, so a
    // short read hashes differently from a full one.
    for (int i = 0; i < 8; ++i) head[i] = uint8_t(uint64_t(off) >> (8 * i));
    for (int i = 0; i < 8; ++i) head[8 + i] = uint8_t(uint64_t(b.size()) >> (8 * i));
    h.Update(Bytes(head, sizeof head));
    h.Update(Bytes(b.data(), b.size()));
  }
  std::string hex;
  char x[3];
  for (uint8_t c : h.Final()) {
    std::snprintf(x, sizeof x, "%02x", c);
    hex += x;
  }
  return hex;
}

}  // namespace kv
