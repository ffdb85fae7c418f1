// What a scan finds: one FileEntry per file, with the byte extents that hold its data. Readers
// and carvers fill entries and hand them to the scan's add() (engine/session/sink.h); from then
// on they belong to the session, which changes them only under its lock. Offsets are bytes from the start of the source, never from the
// volume; nothing here reads the disk or takes a lock.
#pragma once
#include <cstdint>
#include <memory>
#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One extent of a found file, in bytes from the start of the source; Off < 0 is a hole.
struct Run {
  int64_t Off = 0;
  int64_t Len = 0;
  bool operator==(const Run&) const = default;
};

// A folder's path, shared by the files found in it rather than copied into each: a volume has
// far fewer folders than files, and the copies once were a third of a found file's memory and
// one allocation per file. Immutable; copies share the text, so they are cheap and may cross
// threads. Reads as a const std::string.
class FolderPath {
 public:
  FolderPath() = default;
  FolderPath(std::string s) : p_(s.empty() ? nullptr : std::make_shared<const std::string>(std::move(s))) {}
  FolderPath(std::string_view s) : FolderPath(std::string(s)) {}
  FolderPath(const char* s) : FolderPath(std::string(s)) {}

  const std::string& str() const { return p_ ? *p_ : none(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return !p_; }
  size_t size() const { return str().size(); }
  char operator[](size_t i) const { return str()[i]; }
  bool starts_with(std::string_view w) const { return str().starts_with(w); }
  int compare(size_t pos, size_t n, const std::string& w) const { return str().compare(pos, n, w); }
  // True when both are the same shared text: then they are equal without comparing.
  bool sameAs(const FolderPath& o) const { return p_ == o.p_; }

  friend bool operator==(const FolderPath& a, const FolderPath& b) { return a.p_ == b.p_ || a.str() == b.str(); }
  friend bool operator==(const FolderPath& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const FolderPath& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const FolderPath& a, const char* b) { return a.str() == b; }
  friend auto operator<=>(const FolderPath& a, const FolderPath& b) { return a.str() <=> b.str(); }
  friend std::string operator+(const FolderPath& a, std::string_view b) { return std::string(a.str()).append(b); }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> p_;
};

struct FileEntry {
  int32_t ID = 0;
  std::string Name;
  FolderPath Dir;           // backslash-separated, starting with a backslash; "" at the root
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
