/*
 * Exercises volume and partition-table detection in three layers: boot sectors parsed alone by
 * DetectFS, bootSize, fatBoot and parseNTFSBoot, then whole images read by Partitions. Little
 * helpers write little-endian fields and MBR slots straight into byte vectors, so each case is
 * built by hand at known offsets. Images from sfdisk, sgdisk and the mkfs tools, plus a DFTT image
 * with an answer key, then check the same code on real layouts. The last real-image check reads
 * each partition's boot sector again and compares bootSize with the table's partition size.
 */
#include "engine/vs/detect.h"
#include "engine/vs/fat_boot.h"
#include "engine/vs/ntfs_boot.h"
#include "engine/vs/partitions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/session/session.h"
#include "platform/platform.h"
#include "test_util.h"

using namespace kv;

namespace {

// Little-endian writers, low byte first, as every on-disk field used here is stored; put16(b, 11,
// 512) leaves 00 02 at offsets 11 and 12.
void put16(std::vector<uint8_t>& b, size_t i, uint16_t v) { b[i] = uint8_t(v), b[i + 1] = uint8_t(v >> 8); }
void put32(std::vector<uint8_t>& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + size_t(k)] = uint8_t(v >> (8 * k));
}
void put64(std::vector<uint8_t>& b, size_t i, uint64_t v) {
  for (int k = 0; k < 8; ++k) b[i + size_t(k)] = uint8_t(v >> (8 * k));
}
// Puts the 55 AA boot signature at the end of the 512-byte sector numbered sec, so sig(img, 200)
// marks the extended table at sector 200.
void sig(std::vector<uint8_t>& b, size_t sec = 0) { b[sec * 512 + 510] = 0x55, b[sec * 512 + 511] = 0xAA; }
// Fills one 16-byte slot of the table at byte 446 of sector sec, with the type byte at +4, the
// 32-bit start sector at +8 and the 32-bit sector count at +12. Slot 1 of sector 0 begins at byte
// 462.
void mbrEntry(std::vector<uint8_t>& b, size_t sec, int slot, uint8_t type, uint32_t start, uint32_t count) {
  size_t e = sec * 512 + 446 + 16 * size_t(slot);
  b[e + 4] = type;
  put32(b, e + 8, start);
  put32(b, e + 12, count);
}

// A minimal NTFS boot sector with 512-byte sectors, 8 sectors per cluster, 100000 total sectors at
// offset 40, MFT and mirror cluster numbers at 48 and 56, and the clusters-per-record byte at 64.
// The geometry test alters bytes 13 and 64 of this sector.
std::vector<uint8_t> ntfsBoot() {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  std::memcpy(&b[3], "NTFS    ", 8);
  put16(b, 11, 512);
  b[13] = 8;
  put64(b, 40, 100000);
  put64(b, 48, 4);
  put64(b, 56, 2);
  b[64] = 0xF6;
  sig(b);
  return b;
}

// Standard BPB fields: sectors per cluster at 13, one reserved sector at 14, two FATs at 16, root
// entries at 17 and FAT sizes at 22 and 36. A sector count below 65536 goes in the 16-bit field at
// 19, any larger one in the 32-bit field at 32.
std::vector<uint8_t> fatBootSector(uint32_t totalSectors, uint16_t rootEntries, uint8_t spc, uint16_t fatSize16, uint32_t fatSize32) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  std::memcpy(&b[3], "MSDOS5.0", 8);
  put16(b, 11, 512);
  b[13] = spc;
  put16(b, 14, 1);
  b[16] = 2;
  put16(b, 17, rootEntries);
  if (totalSectors < 65536) put16(b, 19, uint16_t(totalSectors));
  else put32(b, 32, totalSectors);
  put16(b, 22, fatSize16);
  put32(b, 36, fatSize32);
  sig(b);
  return b;
}

}  // namespace

TEST(Partitions, BootSectorRecognition) {
  auto nt = ntfsBoot();
  EXPECT_EQ(DetectFS(nt), "NTFS");
  // The size is one sector past the 100000 sectors at offset 40: 100001 × 512 = 51,200,512 bytes.
  EXPECT_EQ(bootSize(nt, "NTFS"), (100000 + 1) * 512);
  EXPECT_EQ(DetectFS(std::vector<uint8_t>(511, 0)), "");

  std::vector<uint8_t> bl(512, 0);
  std::memcpy(&bl[3], "-FVE-FS-", 8);
  EXPECT_EQ(DetectFS(bl), "BitLocker");  // no 55 AA needed

  std::vector<uint8_t> ex(512, 0);
  std::memcpy(&ex[3], "EXFAT   ", 8);
  // Volume length of 1,000,000 sectors at offset 72 and a sector shift of 9 at offset 108, so
  // bootSize gives 1,000,000 × 2^9 = 512,000,000 bytes.
  put64(ex, 72, 1000000);
  ex[108] = 9;
  sig(ex);
  EXPECT_EQ(DetectFS(ex), "exFAT");
  EXPECT_EQ(bootSize(ex, "exFAT"), 512000000);
  // A shift of 64 cannot give a real sector size, and bootSize reports 0 rather than a size.
  ex[108] = 64;
  EXPECT_EQ(bootSize(ex, "exFAT"), 0);

  std::vector<uint8_t> refs(512, 0);
  std::memcpy(&refs[3], "ReFS\0\0\0\0", 8);
  sig(refs);
  EXPECT_EQ(DetectFS(refs), "ReFS");

  // FAT type by cluster count: 4084 → 12, 4085 → 16; 65,525 without root entries → 32.
  // Sectors before data = 1 reserved + 2 FATs × size + root sectors (512 entries = 32 sectors).
  auto fat = [](uint32_t clusters, uint16_t root, uint16_t f16, uint32_t f32) {
    // Root directory sectors, rounded up: 512 entries × 32 bytes = 16384 bytes, which is 32
    // sectors.
    uint32_t T = (uint32_t(root) * 32 + 511) / 512;
    uint32_t fs = f16 ? f16 : f32;
    // With one sector per cluster, data sectors equal clusters. For 4084 clusters and a 12-sector
    // FAT the total is 1 + 24 + 32 + 4084 = 4141 sectors.
    return fatBootSector(1 + 2 * fs + T + clusters, root, 1, f16, f32);
  };
  EXPECT_EQ(fatBoot(fat(4084, 512, 12, 0)).first.type, 12);
  EXPECT_EQ(fatBoot(fat(4085, 512, 16, 0)).first.type, 16);
  // 1 + 2 × 512 + 0 + 65525 = 66550 sectors, past 65535, so the count goes in the 32-bit field at
  // offset 32.
  auto f32 = fat(65525, 0, 0, 512);
  EXPECT_EQ(fatBoot(f32).first.type, 32);
  EXPECT_EQ(DetectFS(f32), "FAT32");
  EXPECT_EQ(DetectFS(fat(4085, 512, 16, 0)), "FAT");
  EXPECT_FALSE(fatBoot(fat(65525, 512, 0, 512)).second);  // FAT32 must have no fixed root
  EXPECT_FALSE(fatBoot(fat(4000, 0, 12, 0)).second);      // FAT12 needs one
  auto f16 = fat(5000, 512, 20, 0);
  std::memcpy(&f16[82], "FAT32   ", 8);
  EXPECT_EQ(DetectFS(f16), "FAT32");  // the label at 82 decides as well
}

TEST(Partitions, NTFSBootGeometry) {
  // One boot-byte pair per case: spc goes to byte 13, cpr to byte 64, and cs and rec are the
  // cluster and record sizes expected in bytes when ok holds.
  struct Case {
    uint8_t spc;
    uint8_t cpr;
    bool ok;
    int64_t cs;
    int rec;
  } cases[] = {
      {8, 0xF6, true, 4096, 1024},     // -10: 2^10-byte records
      {0xF4, 0xF6, true, 2 << 20, 1024},  // 2^12 sectors per cluster: 2 MiB clusters
      {0x81, 0xF6, false, 0, 0},       // 2^127 sectors: refused
      {0xC0, 0xF6, false, 0, 0},
      {8, 2, true, 4096, 8192},        // two 4 KiB clusters per record
      {8, 0, false, 0, 0},             // 1-byte record
      {0, 0xF6, false, 0, 0},
      {0xF3, 0xF6, false, 0, 0},       // 4 MiB clusters: larger than any real volume
  };
  // Every case starts from a fresh ntfsBoot() so that one case's bytes cannot leak into the next.
  // The MFT and mirror cluster numbers must come through unchanged whenever parsing succeeds.
  for (auto& c : cases) {
    auto b = ntfsBoot();
    b[13] = c.spc;
    b[64] = c.cpr;
    auto [g, ok] = parseNTFSBoot(b);
    EXPECT_EQ(ok, c.ok) << int(c.spc) << "/" << int(c.cpr);
    if (ok) {
      EXPECT_EQ(g.cs, c.cs);
      EXPECT_EQ(g.rec, c.rec);
      EXPECT_EQ(g.mftLCN, 4);
      EXPECT_EQ(g.mirrLCN, 2);
    }
  }
  auto b = ntfsBoot();
  // Stores -5 as the 64-bit sector count, which parseNTFSBoot has to refuse.
  put64(b, 40, uint64_t(-5));
  EXPECT_FALSE(parseNTFSBoot(b).second);
}

TEST(Partitions, HandBuiltTables) {
  // A volume at sector 0: no table.
  {
    auto img = ntfsBoot();
    // Grows the image to 1 MiB. With no table the single entry found must span the whole disk, and
    // the size test below checks this.
    img.resize(1 << 20);
    auto d = kvtest::memDisk(img);
    auto [style, parts] = Partitions(*d);
    EXPECT_EQ(style, "NONE");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Type, "파티션 없음");
    EXPECT_EQ(parts[0].Size, 1 << 20);
    EXPECT_EQ(parts[0].FS, "NTFS");
  }
  // Blank disk.
  {
    auto d = kvtest::memDisk(std::vector<uint8_t>(1 << 20, 0));
    auto [style, parts] = Partitions(*d);
    EXPECT_EQ(style, "NONE");
    EXPECT_TRUE(parts.empty());
  }
  // A looping extended chain ends; types 0x27 and 0x07 are named.
  {
    // The primary table holds a type 0x27 partition and an extended entry at sector 200. The table
    // at sector 200 holds a logical partition and a link whose start of 0 leads back to sector 200
    // itself.
    std::vector<uint8_t> img(1 << 20, 0);
    sig(img, 0);
    mbrEntry(img, 0, 0, 0x27, 100, 10);
    mbrEntry(img, 0, 1, 0x05, 200, 500);
    sig(img, 200);
    mbrEntry(img, 200, 0, 0x07, 2, 10);
    mbrEntry(img, 200, 1, 0x05, 0, 500);  // links back to itself
    auto d = kvtest::memDisk(img);
    auto [style, parts] = Partitions(*d);
    EXPECT_EQ(style, "MBR");
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[0].Type, "복구 파티션");
    EXPECT_EQ(parts[1].Type, "0x07");
    // The logical start of 2 counts from its own extended table at sector 200, so the offset is
    // 202 × 512 = 103,424 bytes.
    EXPECT_EQ(parts[1].Off, (200 + 2) * 512);
    // The loop has to stop at some bound instead of repeating the same table without end. Up to 70
    // entries are accepted here.
    EXPECT_LE(parts.size(), 70u);
  }
  // A GPT header with entry size 64 is ignored: the protective entry is read as MBR.
  {
    std::vector<uint8_t> img(1 << 20, 0);
    sig(img, 0);
    mbrEntry(img, 0, 0, 0xEE, 1, 2047);
    std::memcpy(&img[512], "EFI PART", 8);
    // GPT header at byte 512: entries start at LBA 2 (offset 72), there are 128 of them (offset
    // 80), and the entry size is at offset 84. An entry size of 64 makes Partitions fall back to
    // the protective MBR entry.
    put64(img, 512 + 72, 2);
    put32(img, 512 + 80, 128);
    put32(img, 512 + 84, 64);
    auto d = kvtest::memDisk(img);
    auto [style, parts] = Partitions(*d);
    EXPECT_EQ(style, "MBR");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Type, "0xEE");
    // With a proper entry size and two entries used, out of 128.
    put32(img, 512 + 84, 128);
    std::vector<uint8_t> guid = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    // Two entries, each 128 bytes long and starting at byte 1024, share one type GUID. Changing
    // the first byte of the second entry gives a type that Partitions does not know.
    for (int i = 0; i < 2; ++i) {
      size_t e = 1024 + 128 * size_t(i);
      std::copy(guid.begin(), guid.end(), img.begin() + long(e));
      if (i == 1) img[e] = 0x11;  // an unknown type
      // First and last LBA are both inclusive. The first entry runs from 100 to 149, which is 50
      // sectors, so its Size is 50 × 512.
      put64(img, e + 32, 100 + 100 * uint64_t(i));
      put64(img, e + 40, 149 + 100 * uint64_t(i));
      // The name begins at entry offset 56 as UTF-16LE. A single 'X' followed by zero bytes reads
      // back as the label "X".
      img[e + 56] = 'X';
    }
    auto d2 = kvtest::memDisk(img);
    auto [s2, p2] = Partitions(*d2);
    EXPECT_EQ(s2, "GPT");
    ASSERT_EQ(p2.size(), 2u);
    EXPECT_EQ(p2[0].Index, 1);
    EXPECT_EQ(p2[1].Index, 2);
    EXPECT_EQ(p2[0].Type, "기본 데이터");
    EXPECT_EQ(p2[1].Type, "기타");
    EXPECT_EQ(p2[0].Off, 100 * 512);
    EXPECT_EQ(p2[0].Size, 50 * 512);
    EXPECT_EQ(p2[0].Label, "X");
  }
  EXPECT_EQ(guidStr(std::vector<uint8_t>{0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}),
            "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}

namespace {

// Opens an image file the way a real device is opened and returns Partitions' style and list. A
// failed OpenRaw is reported but not fatal to the test.
std::pair<std::string, std::vector<Part>> readImage(const std::string& path) {
  platform::RawSource src;
  EXPECT_FALSE(platform::OpenRaw(path, src)) << path;
  Disk d(src.reader, src.size, src.sector, src.name);
  return Partitions(d);
}

}  // namespace

TEST(Partitions, RealTablesAndFileSystems) {
  // Every tool that make_disks.sh calls must be present, or the whole test is skipped.
  for (auto t : {"sfdisk", "sgdisk", "mkntfs", "mkfs.fat", "mkfs.exfat"})
    if (!kvtest::have(t)) GTEST_SKIP() << t << " is not installed";
  std::string dir = kvtest::buildFixture("make_disks.sh");
  ASSERT_FALSE(dir.empty());

  auto [ms, mp] = readImage(dir + "/mbr.img");
  EXPECT_EQ(ms, "MBR");
  struct Want {
    int64_t off, size;
    const char* fs;
    const char* type;
  };
  // Offsets and sizes in sectors × 512, as the fixture script lays them out. The fourth partition
  // keeps type 0x01 while it holds a FAT volume.
  std::vector<Want> mw = {{2048 * 512, 32768 * 512, "NTFS", "0x07"},
                          {36864 * 512, 20480 * 512, "FAT", "0x06"},
                          {59392 * 512, 24576 * 512, "exFAT", "0x07"},
                          {86016 * 512, 16384 * 512, "FAT", "0x01"}};
  ASSERT_EQ(mp.size(), mw.size());
  for (size_t i = 0; i < mw.size(); ++i) {
    EXPECT_EQ(mp[i].Index, int(i) + 1);
    EXPECT_EQ(mp[i].Off, mw[i].off) << i;
    EXPECT_EQ(mp[i].Size, mw[i].size) << i;
    EXPECT_EQ(mp[i].FS, mw[i].fs) << i;
    EXPECT_EQ(mp[i].Type, mw[i].type) << i;
    EXPECT_TRUE(mp[i].Label.empty());
  }

  auto [gs, gp] = readImage(dir + "/gpt.img");
  EXPECT_EQ(gs, "GPT");
  std::vector<std::tuple<const char*, const char*, const char*, int64_t>> gw = {
      {"DATA", "NTFS", "기본 데이터", 2048 * 512}, {"a:b", "FAT32", "기본 데이터", 51200 * 512},
      {"EFI", "FAT", "EFI 시스템", 133120 * 512},  {"odd", "exFAT", "기타", 149504 * 512}};
  ASSERT_EQ(gp.size(), gw.size());
  for (size_t i = 0; i < gw.size(); ++i) {
    EXPECT_EQ(gp[i].Label, std::get<0>(gw[i]));
    EXPECT_EQ(gp[i].FS, std::get<1>(gw[i]));
    EXPECT_EQ(gp[i].Type, std::get<2>(gw[i]));
    EXPECT_EQ(gp[i].Off, std::get<3>(gw[i]));
  }
  // Only the second GPT partition has its size checked: 81920 sectors.
  EXPECT_EQ(gp[1].Size, 81920 * 512);

  auto [ss, sp] = readImage(dir + "/sgdisk.img");
  EXPECT_EQ(ss, "GPT");
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_EQ(sp[0].Label, "ESP");
  EXPECT_EQ(sp[0].Type, "EFI 시스템");
  EXPECT_EQ(sp[0].Off, 2048 * 512);
  EXPECT_EQ(sp[0].Size, 8 << 20);
  EXPECT_EQ(sp[1].Label, "Daten");
  // A partition that holds no file system recognised by DetectFS gets an empty FS.
  EXPECT_EQ(sp[1].FS, "");

  // The volumes' own sizes agree with their boot sectors.
  platform::RawSource src;
  ASSERT_FALSE(platform::OpenRaw(dir + "/gpt.img", src));
  Disk d(src.reader, src.size);
  // bootSize may go one sector past the partition, the same extra sector the NTFS size gets in the
  // boot-sector test.
  for (auto& p : gp) {
    auto boot = d.Read(p.Off, 512);
    int64_t bs = bootSize(boot, p.FS);
    EXPECT_GT(bs, 0) << p.Label;
    EXPECT_LE(bs, p.Size + 512) << p.Label;
  }
}

TEST(Partitions, DFTTExtendedPartitions) {
  std::string dir = kvtest::dfttDir("1-extend-part");
  ASSERT_FALSE(dir.empty());
  std::string img;
  // The last matching file in iteration order is used, so one image is expected under the
  // directory.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().extension() == ".dd" || e.path().extension() == ".img" || e.path().extension() == ".raw") img = e.path().string();
  ASSERT_FALSE(img.empty());
  auto [style, parts] = readImage(img);
  EXPECT_EQ(style, "MBR");
  // The answer key: six FAT16 partitions, the last three in a chain of extended tables, one of
  // them the third entry of its table.
  const std::vector<std::tuple<int64_t, int64_t, const char*>> want = {
      {63, 52353, "0x04"},     {52416, 52416, "0x04"},  {104832, 52416, "0x04"},
      {157311, 52353, "0x04"}, {209727, 52353, "0x04"}, {262143, 50337, "0x06"}};
  ASSERT_EQ(parts.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(parts[i].Index, int(i) + 1);
    // The answer key counts in 512-byte sectors. The first partition starts at sector 63, byte
    // 32,256.
    EXPECT_EQ(parts[i].Off, std::get<0>(want[i]) * 512) << i;
    EXPECT_EQ(parts[i].Size, std::get<1>(want[i]) * 512) << i;
    EXPECT_EQ(parts[i].Type, std::get<2>(want[i])) << i;
    EXPECT_EQ(parts[i].FS, "FAT") << i;
  }
}
