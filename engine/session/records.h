// What a scan finds: one FileEntry per file, with the byte extents that hold its data. Readers
// and carvers fill entries and hand them to the scan's add() (engine/session/sink.h); from then
// on they belong to the session, which changes them only under its lock. Offsets are bytes from
// the start of the source, never from the volume; nothing here reads the disk or takes a lock.
//
// A scan keeps millions of entries, so an entry is laid out for its size: names, extensions and
// a file's usual single extent sit inside it, texts most files lack or repeat (notes, camera
// models) are shared, resident contents cost a pointer until they are set, and a folder's path
// is shared by its files. Each field reads as the standard type it replaces (a string view or
// const string, a list of Runs, a byte span).
#pragma once
#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// One extent of a found file, in bytes from the start of the source; Off < 0 is a hole.
struct Run {
  int64_t Off = 0;
  int64_t Len = 0;
  bool operator==(const Run&) const = default;
};

// Text kept inside the object up to N - 1 bytes, longer text in one heap block of its own.
// Reads as a string_view and converts to std::string where one is needed; always
// NUL-terminated. Byte aligned, so it packs against small fields.
// Inline: the text, a NUL, and in the last byte N - 1 - length (0 when full, which is then the
// NUL). Heap: the block's address and the length (32 bits) at the start, kHeap in the last byte.
template <size_t N>
class InlineString {
  static_assert(N >= 16 && N <= 127);
  static constexpr unsigned char kHeap = 0xFF;

 public:
  InlineString() { setInline(0); }
  InlineString(std::string_view s) : InlineString() { assign(s); }
  InlineString(const std::string& s) : InlineString(std::string_view(s)) {}
  InlineString(const char* s) : InlineString(std::string_view(s)) {}
  InlineString(const InlineString& o) : InlineString(o.view()) {}
  InlineString(InlineString&& o) noexcept {
    std::memcpy(b_, o.b_, N);
    o.setInline(0);
  }
  ~InlineString() { delete[] heapPtr(); }

  InlineString& operator=(const InlineString& o) { return assign(o.view()); }
  InlineString& operator=(InlineString&& o) noexcept {
    if (this != &o) {
      delete[] heapPtr();
      std::memcpy(b_, o.b_, N);
      o.setInline(0);
    }
    return *this;
  }
  InlineString& operator=(std::string_view s) { return assign(s); }
  InlineString& operator=(const std::string& s) { return assign(s); }
  InlineString& operator=(const char* s) { return assign(s); }

  // s may lie inside this string's own text.
  InlineString& assign(std::string_view s) {
    char* old = heapPtr();
    if (s.size() < N) {
      std::memmove(b_, s.data(), s.size());
      setInline(s.size());
    } else {
      char* p = new char[s.size() + 1];
      std::memcpy(p, s.data(), s.size());
      p[s.size()] = 0;
      uint32_t n = uint32_t(s.size());
      std::memcpy(b_, &p, sizeof p);
      std::memcpy(b_ + sizeof p, &n, sizeof n);
      b_[N - 1] = char(kHeap);
    }
    delete[] old;
    return *this;
  }
  InlineString& append(std::string_view s) { return assign(std::string(view()).append(s)); }
  InlineString& operator+=(std::string_view s) { return append(s); }
  InlineString& operator+=(char c) { return append(std::string_view(&c, 1)); }
  void clear() { assign({}); }

  bool onHeap() const { return (unsigned char)b_[N - 1] == kHeap; }
  size_t size() const {
    if (!onHeap()) return N - 1 - (unsigned char)b_[N - 1];
    uint32_t n;
    std::memcpy(&n, b_ + sizeof(char*), sizeof n);
    return n;
  }
  size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  const char* data() const { return onHeap() ? heapPtr() : b_; }
  const char* c_str() const { return data(); }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](size_t i) const { return data()[i]; }
  char front() const { return data()[0]; }
  char back() const { return data()[size() - 1]; }

  std::string_view view() const { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }

  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = std::string_view::npos) const { return view().rfind(s, pos); }
  size_t rfind(char c, size_t pos = std::string_view::npos) const { return view().rfind(c, pos); }
  std::string substr(size_t pos = 0, size_t n = std::string_view::npos) const { return std::string(view().substr(pos, n)); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  int compare(std::string_view s) const { return view().compare(s); }

  friend bool operator==(const InlineString& a, const InlineString& b) { return a.view() == b.view(); }
  friend bool operator==(const InlineString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const InlineString& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const InlineString& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const InlineString& a, const InlineString& b) { return a.view() <=> b.view(); }
  friend auto operator<=>(const InlineString& a, std::string_view b) { return a.view() <=> b; }
  friend auto operator<=>(const InlineString& a, const std::string& b) { return a.view() <=> std::string_view(b); }
  friend auto operator<=>(const InlineString& a, const char* b) { return a.view() <=> std::string_view(b); }
  friend std::string operator+(const InlineString& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const InlineString& a, const std::string& b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const InlineString& a, const char* b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const InlineString& a, char b) { return std::string(a.view()) + b; }
  friend std::string operator+(std::string_view a, const InlineString& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const std::string& a, const InlineString& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const char* a, const InlineString& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& o, const InlineString& s) { return o << s.view(); }

 private:
  void setInline(size_t n) {
    b_[n] = 0;
    b_[N - 1] = char(N - 1 - n);
  }
  char* heapPtr() const {
    if (!onHeap()) return nullptr;
    char* p;
    std::memcpy(&p, b_, sizeof p);
    return p;
  }
  char b_[N];
};

// Text that most entries leave empty and the others mostly repeat: notes come from a few fixed
// texts, camera models repeat across a card. One pointer; equal texts share one immutable copy
// through a process-wide table of up to a few thousand short texts, and other text gets a copy
// of its own. Copies share the text and may cross threads. Reads as a const std::string.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view s) { assign(s); }
  SharedText(const std::string& s) : SharedText(std::string_view(s)) {}
  SharedText(const char* s) : SharedText(std::string_view(s)) {}
  SharedText(const SharedText& o) : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~SharedText() { release(); }

  SharedText& operator=(SharedText o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  SharedText& operator=(std::string_view s) { return assign(s); }
  SharedText& operator=(const std::string& s) { return assign(s); }
  SharedText& operator=(const char* s) { return assign(s); }
  // s may lie inside this text.
  SharedText& assign(std::string_view s);
  SharedText& operator+=(std::string_view s) { return assign(str() + std::string(s)); }
  void clear() {
    release();
    p_ = nullptr;
  }

  const std::string& str() const { return p_ ? p_->s : none(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return !p_; }
  size_t size() const { return str().size(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  char operator[](size_t i) const { return str()[i]; }
  size_t find(std::string_view s, size_t pos = 0) const { return str().find(s, pos); }
  bool starts_with(std::string_view w) const { return str().starts_with(w); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.p_ == b.p_ || a.str() == b.str(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }
  friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.str()).append(b); }
  friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.str()); }
  friend std::ostream& operator<<(std::ostream& o, const SharedText& s) { return o << s.str(); }

 private:
  struct Box {
    std::atomic<uint32_t> refs;
    std::string s;  // never empty
  };
  static Box* share(std::string_view s);
  void release() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  Box* p_ = nullptr;
};

// A folder's path, shared by the files found in it rather than copied into each: a volume has
// far fewer folders than files, and the copies once were a third of a found file's memory and
// one allocation per file. Immutable; copies share the text (one pointer and a count kept with
// the text), so they are cheap and may cross threads. Reads as a const std::string.
class FolderPath {
 public:
  FolderPath() = default;
  FolderPath(std::string s) : p_(s.empty() ? nullptr : new Box{{1}, std::move(s)}) {}
  FolderPath(std::string_view s) : FolderPath(std::string(s)) {}
  FolderPath(const char* s) : FolderPath(std::string(s)) {}
  FolderPath(const FolderPath& o) : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  FolderPath(FolderPath&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  FolderPath& operator=(FolderPath o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~FolderPath() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }

  const std::string& str() const { return p_ ? p_->s : none(); }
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
  struct Box {
    std::atomic<uint32_t> refs;
    std::string s;
  };
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  Box* p_ = nullptr;
};

// A file's extents. Nearly every file has one, which is kept inside the list; longer lists live
// in one heap block. 16 bytes: the second word tells the two apart, since a run kept inside
// has a length of 0 or more, and a list sets it to the bitwise complement of its count (so
// below 0) with the block's address in the first word. A run with a negative length (only a
// damaged session file holds one) always goes to a block. A block's capacity follows from
// the count (cap()), so growing one run at a time stays amortised.
class RunList {
 public:
  using value_type = Run;
  using iterator = Run*;
  using const_iterator = const Run*;

  RunList() = default;
  RunList(std::initializer_list<Run> l) { assign(l.begin(), l.size()); }
  RunList(const std::vector<Run>& v) { assign(v.data(), v.size()); }
  RunList(const RunList& o) { assign(o.data(), o.size()); }
  RunList(RunList&& o) noexcept : r_(std::exchange(o.r_, kEmpty)) {}
  ~RunList() { delete[] block(); }

  RunList& operator=(const RunList& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  RunList& operator=(RunList&& o) noexcept {
    if (this != &o) {
      delete[] block();
      r_ = std::exchange(o.r_, kEmpty);
    }
    return *this;
  }
  RunList& operator=(std::initializer_list<Run> l) { return assign(l.begin(), l.size()); }
  RunList& operator=(const std::vector<Run>& v) { return assign(v.data(), v.size()); }

  size_t size() const { return inlined() ? 1 : size_t(~r_.Len); }
  bool empty() const { return size() == 0; }
  // Capacity follows from the count; nothing to reserve.
  void reserve(size_t) {}
  void clear() {
    delete[] block();
    r_ = kEmpty;
  }
  void push_back(const Run& r) {
    size_t n = size();
    if (n == 0 && r.Len >= 0) {
      r_ = r;
      return;
    }
    Run* b = block();
    if (!b || cap(n + 1) != cap(n)) {
      Run* nb = new Run[cap(n + 1)];
      std::copy(data(), data() + n, nb);
      delete[] b;
      b = nb;
    }
    b[n] = r;
    setBlock(b, n + 1);
  }
  void emplace_back(int64_t off, int64_t len) { push_back(Run{off, len}); }

  const Run* data() const { return inlined() ? &r_ : block(); }
  Run* data() { return inlined() ? &r_ : block(); }
  const Run* begin() const { return data(); }
  const Run* end() const { return data() + size(); }
  Run* begin() { return data(); }
  Run* end() { return data() + size(); }
  const Run& operator[](size_t i) const { return data()[i]; }
  const Run& at(size_t i) const {
    if (i >= size()) throw std::out_of_range("RunList::at");
    return data()[i];
  }
  const Run& front() const { return data()[0]; }
  const Run& back() const { return data()[size() - 1]; }
  operator std::vector<Run>() const { return std::vector<Run>(begin(), end()); }

  friend bool operator==(const RunList& a, const RunList& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(const RunList& a, const std::vector<Run>& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

 private:
  static size_t cap(size_t n) { return n <= 2 ? 2 : std::bit_ceil(n); }
  static constexpr Run kEmpty{0, ~int64_t(0)};
  bool inlined() const { return r_.Len >= 0; }
  Run* block() const { return inlined() ? nullptr : reinterpret_cast<Run*>(intptr_t(r_.Off)); }
  void setBlock(Run* b, size_t n) { r_ = {int64_t(reinterpret_cast<intptr_t>(b)), ~int64_t(n)}; }
  RunList& assign(const Run* p, size_t n) {
    Run* old = block();
    if (n == 1 && p[0].Len >= 0) {
      r_ = p[0];
    } else if (n == 0) {
      r_ = kEmpty;
    } else {
      Run* b = new Run[cap(n)];
      std::copy(p, p + n, b);
      setBlock(b, n);
    }
    delete[] old;
    return *this;
  }
  // Inside: the run itself. A list: the block's address as Off and ~count as Len.
  Run r_ = kEmpty;
};
static_assert(sizeof(RunList) == 16);

// A resident file's contents: one pointer, and one heap block holding the length and the bytes
// once there are some. Reads as a byte span; converts to std::vector where one is needed.
class ResBytes {
 public:
  using value_type = uint8_t;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;
  ResBytes() = default;
  ResBytes(std::span<const uint8_t> b) { assign(b.begin(), b.end()); }
  ResBytes(std::initializer_list<uint8_t> l) { assign(l.begin(), l.end()); }
  ResBytes(const ResBytes& o) { assign(o.begin(), o.end()); }
  ResBytes(ResBytes&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ResBytes() { delete[] p_; }

  ResBytes& operator=(const ResBytes& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  ResBytes& operator=(ResBytes&& o) noexcept {
    if (this != &o) {
      delete[] p_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ResBytes& operator=(std::span<const uint8_t> b) { return assign(b.begin(), b.end()); }
  ResBytes& operator=(const std::vector<uint8_t>& v) { return assign(v.begin(), v.end()); }
  ResBytes& operator=(std::initializer_list<uint8_t> l) { return assign(l.begin(), l.end()); }

  template <class It>
  ResBytes& assign(It first, It last) {
    std::vector<uint8_t> tmp(first, last);  // the source may be this object's own bytes
    uint8_t* p = nullptr;
    if (!tmp.empty()) {
      p = new uint8_t[kHead + tmp.size()];
      uint32_t n = uint32_t(tmp.size());
      std::memcpy(p, &n, kHead);
      std::memcpy(p + kHead, tmp.data(), tmp.size());
    }
    delete[] p_;
    p_ = p;
    return *this;
  }
  ResBytes& assign(size_t n, uint8_t v) { return assign(std::vector<uint8_t>(n, v)); }
  ResBytes& assign(const std::vector<uint8_t>& v) { return assign(v.begin(), v.end()); }
  void clear() {
    delete[] p_;
    p_ = nullptr;
  }

  size_t size() const {
    if (!p_) return 0;
    uint32_t n;
    std::memcpy(&n, p_, kHead);
    return n;
  }
  bool empty() const { return !p_; }
  const uint8_t* data() const { return p_ ? p_ + kHead : nullptr; }
  uint8_t* data() { return p_ ? p_ + kHead : nullptr; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size(); }
  const uint8_t& operator[](size_t i) const { return data()[i]; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  operator std::span<const uint8_t>() const { return {data(), size()}; }
  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }

  friend bool operator==(const ResBytes& a, const ResBytes& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(const ResBytes& a, const std::vector<uint8_t>& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

 private:
  static constexpr size_t kHead = sizeof(uint32_t);
  uint8_t* p_ = nullptr;  // null when empty
};

// Ordered for size: the one-byte fields and the byte-aligned texts fill the first 64 bytes.
struct FileEntry {
  int32_t ID = 0;
  bool Deleted = false;
  bool FromRecycle = false;
  uint8_t Src = 0;
  uint8_t Cat = 0;
  uint8_t Q = 0;
  InlineString<16> Ext;
  InlineString<39> Name;
  FolderPath Dir;           // backslash-separated, starting with a backslash; "" at the root
  int64_t Size = 0;
  int64_t MTime = 0;        // local wall-clock seconds, 0 = unknown
  int64_t CTime = 0;
  SharedText Note;          // Korean, translated when shown
  RunList Runs;
  ResBytes Res;             // resident contents; when non-empty, Runs is not used for reading
  int64_t Comp = 0;         // compression-unit size in bytes, 0 = not compressed
  int64_t CS = 0;           // NTFS cluster size, 0 elsewhere
  SharedText Extra;

  // Offset of the first non-hole extent, -1 when there is none.
  int64_t Start() const;
  // Number of separate pieces on the disk; adjoining extents count as one.
  int Frags() const;
};
static_assert(sizeof(FileEntry) <= 152, "a found file's entry grew: the scan keeps millions");
using FilePtr = std::shared_ptr<FileEntry>;

}  // namespace kv
