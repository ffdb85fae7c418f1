// What a scan finds: one FileEntry per file, with the byte extents that hold its data. Readers
// and carvers fill entries and hand them to the scan's add() (engine/session/sink.h); from then
// on they belong to the session, which changes them only under its lock. Offsets are bytes from the start of the source, never from the
// volume; nothing here reads the disk or takes a lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// One extent of a found file, in bytes from the start of the source; Off < 0 is a hole.
struct Run {
  int64_t Off = 0;
  int64_t Len = 0;
  bool operator==(const Run&) const = default;
};

struct FileEntry {
  int32_t ID = 0;
  std::string Name;
  std::string Dir;          // backslash-separated, starting with a backslash; "" at the root
  std::string Ext;
  int64_t Size = 0;
  int64_t MTime = 0;        // local wall-clock seconds, 0 = unknown
  int64_t CTime = 0;
  bool Deleted = false;
  bool FromRecycle = false;
  uint8_t Src = 0;
  uint8_t Cat = 0;
  uint8_t Q = 0;
  std::string Note;         // Korean, translated when shown
  std::vector<Run> Runs;
  std::vector<uint8_t> Res; // resident contents; when non-empty, Runs is not used for reading
  int64_t Comp = 0;         // compression-unit size in bytes, 0 = not compressed
  int64_t CS = 0;           // NTFS cluster size, 0 elsewhere
  std::string Extra;

  // Offset of the first non-hole extent, -1 when there is none.
  int64_t Start() const;
  // Number of separate pieces on the disk; adjoining extents count as one.
  int Frags() const;
};
using FilePtr = std::shared_ptr<FileEntry>;

}  // namespace kv
