// Folder paths from parent references. A parent reference carries the sequence number its
// directory had when the name was written; a directory record that has since been reused for
// something else must not lend its name, so mismatches end in the unknown-location folder.
// Bounds: a chain is followed at most 64 folders deep, so a loop of parent references ends;
// each folder's path is cached, so a volume costs one walk per folder.
#include "engine/fs/ntfs/ntfs.h"

namespace kv {

namespace {
constexpr uint32_t kRootRec = 5;
constexpr int kMaxDepth = 64;
}  // namespace

std::string ntfsVol::dirPath(uint64_t ref, int depth) {
  const uint32_t num = uint32_t(ref);
  if (num == kRootRec) return root;
  std::string unknown = root + "\\" + std::string(kUnknownDir);
  if (depth > kMaxDepth) return unknown;
  auto it = recs.find(num);
  if (it == recs.end() || !it->second.isDir()) return unknown;
  const mftRec& d = it->second;
  uint16_t seq = uint16_t(ref >> 48);
  // Deleting a record bumps its sequence number, so a folder deleted together with its files
  // is one ahead of the references they hold.
  if (seq != 0 && seq != d.seq && !(!d.inUse() && seq == uint16_t(d.seq - 1))) return unknown;
  if (auto c = paths.find(num); c != paths.end()) return c->second;
  const fnAttr* nm = bestName(d);
  if (!nm) return unknown;
  // Cached first so that a loop of parent references ends here instead of recursing.
  paths[num] = unknown;
  std::string p = dirPath(nm->parent, depth + 1);
  p += '\\';
  p += nm->name;
  paths[num] = p;
  return p;
}

}  // namespace kv
