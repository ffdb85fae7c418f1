// MBR: four 16-byte entries at 446, type byte at +4, start LBA at +8, sector count at +12,
// 55 AA at 510. Types 05/0F/85 chain extended boot records, whose links are relative to the
// first extended partition and whose partitions are relative to their own record.
// GPT: header at LBA 1 ("EFI PART"), entry array LBA at 72, count at 80, entry size at 84;
// each entry: type GUID 0..15, first LBA 32, last LBA 40, UTF-16LE name at 56 (36 units).
#include "engine/vs/partitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "engine/vs/detect.h"
#include "engine/io/disk.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {

bool endsAA(Bytes b) { return b.size() >= 512 && b[510] == 0x55 && b[511] == 0xAA; }

std::string gptTypeName(const std::string& guid) {
  static const std::map<std::string, std::string> t = {
      {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "기본 데이터"},
      {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI 시스템"},
      {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "MS 예약"},
      {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "복구 파티션"},
      {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "LDM 메타데이터"},
      {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "LDM 데이터"},
      {"E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D", "저장소 공간"},
  };
  auto it = t.find(guid);
  return it == t.end() ? "기타" : it->second;
}

std::string mbrTypeName(uint8_t t) {
  if (t == 0x27) return "복구 파티션";
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", t);
  return b;
}

std::string fsAt(Disk& d, int64_t off) {
  auto b = d.Read(off, 512);
  return DetectFS(b);
}

// Products and sums of on-disk values are checked so that a hostile table cannot overflow.
bool mulOK(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Each boot record is read once: a chain that links back to a record already walked (itself,
// twice, or in a ring) would otherwise list its partitions again and branch without end. A tree
// of distinct records is bounded too, so a hostile table costs a few hundred sector reads at most.
void mbrWalk(Disk& d, const int64_t S, int64_t a, int64_t b, int depth, std::vector<Part>& out, std::set<int64_t>& walked) {
  constexpr size_t kMaxRecords = 256;
  if (depth > 64 || walked.size() >= kMaxRecords || !walked.insert(a).second) return;
  int64_t at;
  if (!mulOK(a, S, at)) return;
  auto sec = d.Read(at, S);
  if (!endsAA(sec)) return;
  for (int i = 0; i < 4; ++i) {
    size_t e = 446 + 16 * size_t(i);
    uint8_t type = sec[e + 4];
    uint32_t count = le32(sec, e + 12);
    if (type == 0 || count == 0) continue;
    int64_t g = le32(sec, e + 8);
    if (type == 0x05 || type == 0x0F || type == 0x85) {
      if (b != 0) mbrWalk(d, S, b + g, b, depth + 1, out, walked);
      else mbrWalk(d, S, g, g, depth + 1, out, walked);
      continue;
    }
    Part p;
    p.Index = int(out.size()) + 1;
    p.Off = (a + g) * S;
    p.Size = int64_t(count) * S;
    p.Type = mbrTypeName(type);
    p.FS = fsAt(d, p.Off);
    out.push_back(std::move(p));
  }
}

bool readGPT(Disk& d, const int64_t S, std::vector<Part>& out) {
  auto h = d.Read(S, S);
  if (h.size() < 92 || std::memcmp(h.data(), "EFI PART", 8) != 0) return false;
  uint64_t lba = le64(h, 72);
  uint32_t n = le32(h, 80), esz = le32(h, 84);
  if (esz < 128 || esz > 1024) return false;
  n = std::min<uint32_t>(n, 256);
  int64_t at;
  if (lba > uint64_t(INT64_MAX) || !mulOK(int64_t(lba), S, at)) return true;  // a GPT, with no readable entries
  auto ents = d.Read(at, int64_t(n) * esz);
  for (size_t i = 0; (i + 1) * esz <= ents.size(); ++i) {
    Bytes e(ents.data() + i * esz, esz);
    if (std::all_of(e.begin(), e.begin() + 16, [](uint8_t c) { return c == 0; })) continue;
    Part p;
    p.Index = int(out.size()) + 1;
    int64_t first = int64_t(le64(e, 32) & 0x7FFFFFFFFFFFFFFFULL), last = int64_t(le64(e, 40) & 0x7FFFFFFFFFFFFFFFULL);
    int64_t off, size;
    p.Off = mulOK(first, S, off) ? off : 0;
    p.Size = (last >= first && mulOK(last - first + 1, S, size)) ? size : 0;
    std::string name = utf16leToUTF8(e.subspan(56, 72));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    p.Label = name;
    p.Type = gptTypeName(guidStr(e.subspan(0, 16)));
    p.FS = fsAt(d, p.Off);
    out.push_back(std::move(p));
  }
  return true;
}

}  // namespace

std::string guidStr(Bytes g) {
  char b[40];
  std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le32(g, 0), le16(g, 4), le16(g, 6), g[8], g[9],
                g[10], g[11], g[12], g[13], g[14], g[15]);
  return b;
}

std::pair<std::string, std::vector<Part>> Partitions(Disk& d) {
  auto sec0 = d.Read(0, d.Sector);
  std::string fs = DetectFS(sec0);
  auto whole = [&] {
    Part p;
    p.Index = 1;
    p.Size = d.Size();
    p.FS = fs;
    p.Type = "파티션 없음";
    return std::vector<Part>{p};
  };
  if (endsAA(sec0)) {
    if (!fs.empty() && fs != "BitLocker") return {"NONE", whole()};
    bool protective = false;
    for (int i = 0; i < 4; ++i)
      if (sec0[450 + 16 * i] == 0xEE) protective = true;
    std::vector<Part> out;
    const int64_t S = tableSector(d);
    if (protective && readGPT(d, S, out)) return {"GPT", out};
    out.clear();
    std::set<int64_t> walked;
    mbrWalk(d, S, 0, 0, 0, out, walked);
    return {"MBR", out};
  }
  if (fs.empty()) return {"NONE", {}};
  return {"NONE", whole()};
}

}  // namespace kv
