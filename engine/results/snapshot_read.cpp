// Reading a scan-session file: the gzip stream is inflated piece by piece and the JSON is read
// event by event into found-file records, so a session of millions of files loads without a
// document tree. Anything after the first JSON value is not read; unknown keys are skipped.
#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "engine/results/snapshot.h"
#include "engine/base/base64.h"
#include "engine/base/port.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {

// The inflated text of a session file, piece by piece. A member this build wrote is inflated
// whole in one call. A member that is larger (a file from an older build is one member of any
// size) or that does not inflate whole (a cut or damaged file) goes to zlib's streaming inflate
// from its first byte on, which also yields what a damaged member holds before its damage.
// Bytes after the last member that do not start another one are ignored, as gzip does.
class Inflater {
 public:
  explicit Inflater(FILE* f) : f_(f), d_(libdeflate_alloc_decompressor()) {}
  ~Inflater() {
    if (d_) libdeflate_free_decompressor(d_);
    if (zInit_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the next piece of text into out (room for kSnapshotMember bytes): its length, 0 at
  // the end of the text or at its first damage.
  size_t next(char* out) {
    while (!end_)
      if (size_t n = stream_ ? streamPiece(out) : wholeMember(out)) return n;
    return 0;
  }

 private:
  // Room for the largest member this build writes, compressed, whatever its text.
  static constexpr size_t kMemberIn = kSnapshotMember + kSnapshotMember / 16 + 4096;
  static constexpr size_t kIn = 2 * kMemberIn;

  FILE* f_;
  libdeflate_decompressor* d_;
  std::unique_ptr<unsigned char[]> in_ = std::make_unique<unsigned char[]>(kIn);
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, end_ = false, stream_ = false, zInit_ = false;
  z_stream z_{};

  // Keeps the unread input and reads more behind it; false when nothing more was read.
  bool fill() {
    if (eof_) return false;
    std::memmove(in_.get(), in_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    size_t n = std::fread(in_.get() + len_, 1, kIn - len_, f_);
    len_ += n;
    if (n == 0) eof_ = true;
    return n > 0;
  }
  // True when another member starts at pos_ (reading more when needed).
  bool memberFollows() {
    if (len_ - pos_ < 2) fill();
    return len_ - pos_ >= 2 && in_[pos_] == 0x1F && in_[pos_ + 1] == 0x8B;
  }
  size_t wholeMember(char* out) {
    if (len_ - pos_ < kMemberIn) fill();
    if (!memberFollows()) {
      end_ = true;
      return 0;
    }
    size_t used = 0, n = 0;
    if (d_ && libdeflate_gzip_decompress_ex(d_, in_.get() + pos_, len_ - pos_, out, kSnapshotMember, &used, &n) ==
                  LIBDEFLATE_SUCCESS) {
      pos_ += used;
      return n;
    }
    stream_ = true;
    return 0;
  }
  size_t streamPiece(char* out) {
    if (!zInit_) {
      if (inflateInit2(&z_, 15 + 16) != Z_OK) return end_ = true, 0;
      zInit_ = true;
    }
    if (pos_ == len_ && !fill()) return end_ = true, 0;  // the stream was cut before its end
    z_.next_in = in_.get() + pos_;
    z_.avail_in = uInt(len_ - pos_);
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = uInt(kSnapshotMember);
    int rc = inflate(&z_, Z_NO_FLUSH);
    size_t took = (len_ - pos_) - z_.avail_in;
    pos_ += took;
    size_t have = kSnapshotMember - z_.avail_out;
    if (rc == Z_STREAM_END) {
      if (memberFollows()) inflateReset(&z_);
      else end_ = true;
    } else if (rc == Z_BUF_ERROR && took == 0 && have == 0) {
      if (pos_ < len_) end_ = true;  // no progress with input at hand: nothing more will come
    } else if (rc != Z_OK) {
      end_ = true;  // damaged: what came before the damage has been handed over
    }
    return have;
  }
};

// The inflated pieces, made one or two ahead by a second thread while the reader reads the one
// it holds: inflating is a fifth of a load, and on two cores it then costs no wall time.
class GzIn {
 public:
  explicit GzIn(FILE* f) : inf_(f) {
    for (auto& b : buf_) b = std::make_unique<char[]>(kSnapshotMember);
    worker_ = std::jthread([this] { run(); });
  }
  ~GzIn() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
  }
  GzIn(const GzIn&) = delete;
  GzIn& operator=(const GzIn&) = delete;

  // The next piece, valid until the next call; false at the end of the text.
  bool next(const char*& p, const char*& e) {
    std::unique_lock lk(m_);
    if (held_) {
      len_[head_] = 0;  // the piece handed over last time is free again
      head_ = (head_ + 1) % kSlots;
      held_ = false;
      cv_.notify_all();
    }
    cv_.wait(lk, [&] { return len_[head_] != 0 || done_; });
    if (len_[head_] == 0) return false;
    held_ = true;
    p = buf_[head_].get();
    e = p + len_[head_];
    return true;
  }

 private:
  static constexpr int kSlots = 3;
  Inflater inf_;
  std::unique_ptr<char[]> buf_[kSlots];
  size_t len_[kSlots] = {};  // 0: free for the worker
  int head_ = 0;             // the slot the reader takes next
  bool held_ = false, done_ = false, stop_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::jthread worker_;  // last: joined before the rest is torn down

  void run() {
    for (int slot = 0;; slot = (slot + 1) % kSlots) {
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return len_[slot] == 0 || stop_; });
        if (stop_) return;
      }
      // The slot is free and only this thread fills it.
      size_t n = inf_.next(buf_[slot].get());
      std::lock_guard lk(m_);
      if (n == 0) {
        done_ = true;
        cv_.notify_all();
        return;
      }
      len_[slot] = n;
      cv_.notify_all();
    }
  }
};

using json = nlohmann::json;

// Bytes a JSON string holds as they are: printable ASCII other than the quote and the backslash.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[size_t(c)] = c != '"' && c != '\\';
  return t;
}();

// The byte a two-character escape stands for (x follows the backslash), 0 for \u and bad escapes.
char simpleEscape(char x) {
  switch (x) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}
class Reader final : public nlohmann::json_sax<json> {
 public:
  explicit Reader(ScanSnapshot& out) : out_(out) {}
  bool bad = false, complete = false;

  bool null() override { return value(V{V::Null}); }
  bool boolean(bool b) override { return value(V{V::Bool, b}); }
  bool number_integer(number_integer_t v) override { return value(V{V::Int, false, v}); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > uint64_t(INT64_MAX)) return fail();
    return value(V{V::Int, false, int64_t(v)});
  }
  bool number_float(number_float_t, const string_t&) override { return value(V{V::Float}); }
  bool string(string_t& s) override { return value(V{V::Str, false, 0, &s}); }
  bool binary(binary_t&) override { return fail(); }

  bool start_object(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (st_.empty()) return push(Top);
    switch (st_.back()) {
      case Top:
        if (key_ == "source") return push(Source);
        if (key_ == "volInfo") return push(VolInfo);
        if (key_ == "dirAlias") return push(DirAlias);
        break;
      case Files:
        cur_ = std::make_shared<FileEntry>();
        return push(File);
      case Runs:
        run_ = {};
        return push(RunObj);
      case Parts:
        part_ = {};
        return push(PartObj);
      default:
        break;
    }
    if (isArray(st_.back())) return fail();  // an object where the array holds other things
    return startSkip();
  }
  bool start_array(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (st_.empty()) return fail();
    Ctx c = st_.back();
    if (c == Top && key_ == "files") return push(Files);
    if (c == Top && key_ == "parts") return push(Parts);
    if (c == Top && key_ == "log") return push(Log);
    if (c == File && fk_ == fRuns) {
      cur_->Runs.reserve(2);  // most files have one or two extents
      return push(Runs);
    }
    if (c == DirAlias) {
      aliasKey_ = key_;
      out_.DirAlias[aliasKey_];
      return push(AliasList);
    }
    if (isArray(c) || isKnownKey(c)) return fail();
    return startSkip();
  }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }
  bool key(string_t& k) override {
    if (!skip_) {
      fk_ = fieldOf(k);
      // A file's and an extent's keys are only ever looked at as fields.
      if (st_.empty() || (st_.back() != File && st_.back() != RunObj)) key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

  // True while the next value is an entry of the files list.
  bool inFiles() const { return !skip_ && !st_.empty() && st_.back() == Files; }
  // A file record laid out exactly as this build writes it (its keys in order, no spaces, no
  // escapes, integers of up to 18 digits) read straight from [p, e) into a record: that is most
  // records of a session, and reading them as events costs several times more. Anything else,
  // or a record running past e, gives null and nothing is kept: the record is then read as
  // events, which accepts or refuses it exactly as before.
  const char* record(const char* p, const char* e) {
    auto f = std::make_shared<FileEntry>();
    const char* q = p;
    // Sized at compile time, so each comparison is a few instructions rather than a call.
    auto lit = [&]<size_t N>(const char(&w)[N]) {
      if (size_t(e - q) < N - 1 || std::memcmp(q, w, N - 1) != 0) return false;
      q += N - 1;
      return true;
    };
    auto integer = [&](auto& dst) {
      const char* b = q;
      bool neg = q < e && *q == '-';
      q += neg;
      if (q >= e || *q < '0' || *q > '9') return false;
      uint64_t acc = 0;
      if (*q == '0') ++q;
      else
        while (q < e && *q >= '0' && *q <= '9' && q - b - neg < 18) acc = acc * 10 + uint64_t(*q++ - '0');
      if (q >= e || (*q >= '0' && *q <= '9')) return false;  // longer numbers take the general path
      using T = std::remove_reference_t<decltype(dst)>;
      dst = T(neg ? -int64_t(acc) : int64_t(acc));
      return true;
    };
    auto text = [&](std::string& dst) {
      if (q >= e || *q != '"') return false;
      dst.clear();
      const char* b = ++q;
      bool escaped = false;
      for (;;) {
        while (q < e && kPlainByte[(unsigned char)*q]) ++q;
        if (q >= e) return false;
        if (*q == '"') break;
        if (*q == '\\') {
          // Folder paths are full of escaped backslashes; \u escapes go to the general path.
          if (q + 1 >= e || !simpleEscape(q[1])) return false;
          escaped = true;
          q += 2;
          continue;
        }
        // Well-formed UTF-8 only, as nlohmann's reader demands; a control byte or bad UTF-8 is
        // left to the general path, which refuses it.
        size_t n = 0;
        if ((unsigned char)*q >= 0x80) decodeUTF8(std::string_view(q, size_t(e - q)), 0, n);
        if (n == 0) return false;
        q += n;
      }
      if (!escaped) {
        dst.assign(b, q);
      } else {
        dst.reserve(size_t(q - b));
        for (const char* r = b; r < q;) {
          const char* x = static_cast<const char*>(std::memchr(r, '\\', size_t(q - r)));
          if (!x) x = q;
          dst.append(r, x);
          if (x == q) break;
          dst += simpleEscape(x[1]);
          r = x + 2;
        }
      }
      ++q;
      return true;
    };
    // Entry texts are not std::strings: read into the scratch string, then stored.
    auto textTo = [&](auto& dst) {
      if (!text(scratch_)) return false;
      dst = scratch_;
      return true;
    };
    auto flag = [&](bool& dst) {
      if (lit("true")) return dst = true, true;
      if (lit("false")) return dst = false, true;
      return false;
    };
    if (!(lit("{\"ID\":") && integer(f->ID) && lit(",\"Name\":") && textTo(f->Name) && lit(",\"Dir\":") && text(dir_) &&
          lit(",\"Ext\":") && textTo(f->Ext) && lit(",\"Size\":") && integer(f->Size) && lit(",\"MTime\":") &&
          integer(f->MTime) && lit(",\"CTime\":") && integer(f->CTime) && lit(",\"Deleted\":") && flag(f->Deleted)))
      return nullptr;
    f->Dir = folder(dir_);
    if (lit(",\"fromRecycle\":true")) f->FromRecycle = true;
    if (!(lit(",\"Src\":") && integer(f->Src) && lit(",\"Cat\":") && integer(f->Cat) && lit(",\"Q\":") && integer(f->Q) &&
          lit(",\"Note\":") && textTo(f->Note) && lit(",\"Runs\":")))
      return nullptr;
    if (!lit("null")) {
      if (!lit("[")) return nullptr;
      f->Runs.reserve(2);
      do {
        kv::Run r;
        if (!(lit("{\"Off\":") && integer(r.Off) && lit(",\"Len\":") && integer(r.Len) && lit("}"))) return nullptr;
        f->Runs.push_back(r);
      } while (lit(","));
      if (!lit("]")) return nullptr;
    }
    if (!lit(",\"Res\":")) return nullptr;
    if (!lit("null")) {
      std::string b64;
      if (!text(b64)) return nullptr;
      auto d = base64Decode(b64);
      if (!d) return nullptr;
      f->Res = std::move(*d);
    }
    if (!(lit(",\"Comp\":") && integer(f->Comp) && lit(",\"CS\":") && integer(f->CS) && lit(",\"Extra\":") &&
          textTo(f->Extra) && lit("}")))
      return nullptr;
    out_.Files.push_back(std::move(f));
    return q;
  }

 private:
  enum Ctx { Top, Source, Files, File, Runs, RunObj, Parts, PartObj, VolInfo, DirAlias, AliasList, Log };
  struct V {
    enum K { Null, Bool, Int, Float, Str } k;
    bool b = false;
    int64_t i = 0;
    std::string* s = nullptr;
  };

  // The keys of a file and of one of its extents, told apart once per key rather than by a
  // chain of comparisons per value: a session holds millions of them.
  enum Field { fOther, fID, fName, fDir, fExt, fSize, fMTime, fCTime, fDeleted, fRecycle, fSrc, fCat, fQ, fNote, fRuns, fRes, fComp, fCS, fExtra, fOff, fLen };
  static Field fieldOf(std::string_view k) {
    auto is = [&](std::string_view w) { return k == w; };
    switch (k.size()) {
      case 1: return is("Q") ? fQ : fOther;
      case 2: return is("ID") ? fID : is("CS") ? fCS : fOther;
      case 3:
        return is("Dir") ? fDir : is("Ext") ? fExt : is("Src") ? fSrc : is("Cat") ? fCat : is("Res") ? fRes : is("Off") ? fOff : is("Len") ? fLen : fOther;
      case 4: return is("Name") ? fName : is("Size") ? fSize : is("Note") ? fNote : is("Runs") ? fRuns : is("Comp") ? fComp : fOther;
      case 5: return is("MTime") ? fMTime : is("CTime") ? fCTime : is("Extra") ? fExtra : fOther;
      case 7: return is("Deleted") ? fDeleted : fOther;
      case 11: return is("fromRecycle") ? fRecycle : fOther;
    }
    return fOther;
  }

  static bool isArray(Ctx c) { return c == Files || c == Runs || c == Parts || c == AliasList || c == Log; }
  // Keys whose value must be the array or object the format gives them.
  bool isKnownKey(Ctx c) const {
    if (c == Top) return key_ == "source" || key_ == "volInfo" || key_ == "dirAlias";
    return c == File && fk_ == fRes;
  }
  bool push(Ctx c) {
    st_.push_back(c);
    return true;
  }
  bool startSkip() {
    skip_ = 1;
    return true;
  }
  bool fail() {
    bad = true;
    return false;
  }
  bool end() {
    if (skip_) return --skip_, true;
    if (st_.empty()) return fail();
    Ctx c = st_.back();
    st_.pop_back();
    if (c == File) out_.Files.push_back(std::move(cur_));
    else if (c == RunObj) cur_->Runs.push_back(run_);
    else if (c == PartObj) out_.Parts.push_back(part_);
    else if (c == Top) {
      complete = true;
      return false;  // the first value is all that is read
    }
    return true;
  }

  template <class T>
  bool str(const V& v, T& dst) {
    if (v.k == V::Null) return true;
    if (v.k != V::Str) return fail();
    // Copied, not moved: the scratch string keeps the capacity of the longest text read so far.
    dst = *v.s;
    return true;
  }
  template <class T>
  bool num(const V& v, T& dst) {
    if (v.k == V::Null) return true;
    if (v.k != V::Int) return fail();
    dst = T(v.i);
    return true;
  }
  bool flag(const V& v, bool& dst) {
    if (v.k == V::Null) return true;
    if (v.k != V::Bool) return fail();
    dst = v.b;
    return true;
  }

  bool value(const V& v) {
    if (skip_) return true;
    if (st_.empty()) return fail();  // the document is not an object
    const std::string& k = key_;
    switch (st_.back()) {
      case Top:
        if (k == "magic") return str(v, out_.Magic);
        if (k == "version") return v.k == V::Int ? (out_.Version = int(std::min<int64_t>(v.i, 1 << 30)), true) : fail();
        if (k == "savedAt") return str(v, out_.SavedAt);
        if (k == "source" || k == "volInfo" || k == "dirAlias" || k == "files" || k == "parts" || k == "log")
          return v.k == V::Null ? true : fail();
        return true;
      case Source: {
        auto& s = out_.Source;
        if (k == "kind") return str(v, s.Kind);
        if (k == "letter") return str(v, s.Letter);
        if (k == "disk") return num(v, s.Disk);
        if (k == "path") return str(v, s.Path);
        if (k == "off") return num(v, s.Off);
        if (k == "size") return num(v, s.Size);
        if (k == "scopeDir") return str(v, s.ScopeDir);
        if (k == "scopeLabel") return str(v, s.ScopeLabel);
        if (k == "srcName") return str(v, s.SrcName);
        if (k == "fingerprint") return str(v, s.Fingerprint);
        return true;
      }
      case Files:
        return v.k == V::Null ? true : fail();
      case File: {
        auto& f = *cur_;
        switch (fk_) {
          case fID: return num(v, f.ID);
          case fName: return str(v, f.Name);
          case fDir:
            if (v.k == V::Null) return true;
            if (v.k != V::Str) return fail();
            f.Dir = folder(*v.s);
            return true;
          case fExt: return str(v, f.Ext);
          case fSize: return num(v, f.Size);
          case fMTime: return num(v, f.MTime);
          case fCTime: return num(v, f.CTime);
          case fDeleted: return flag(v, f.Deleted);
          case fRecycle: return flag(v, f.FromRecycle);
          case fSrc: return num(v, f.Src);
          case fCat: return num(v, f.Cat);
          case fQ: return num(v, f.Q);
          case fNote: return str(v, f.Note);
          case fRuns: return v.k == V::Null ? true : fail();
          case fRes: {
            if (v.k == V::Null) return true;
            if (v.k != V::Str) return fail();
            auto d = base64Decode(*v.s);
            if (!d) return fail();
            f.Res = std::move(*d);
            return true;
          }
          case fComp: return num(v, f.Comp);
          case fCS: return num(v, f.CS);
          case fExtra: return str(v, f.Extra);
          default: return true;
        }
      }
      case Runs:
        return v.k == V::Null ? (cur_->Runs.push_back({}), true) : fail();
      case RunObj:
        if (fk_ == fOff) return num(v, run_.Off);
        if (fk_ == fLen) return num(v, run_.Len);
        return true;
      case Parts:
        return v.k == V::Null ? true : fail();
      case PartObj:
        if (k == "index") return num(v, part_.Index);
        if (k == "off") return num(v, part_.Off);
        if (k == "size") return num(v, part_.Size);
        if (k == "fs") return str(v, part_.FS);
        if (k == "label") return str(v, part_.Label);
        if (k == "type") return str(v, part_.Type);
        if (k == "lost") return flag(v, part_.Lost);
        if (k == "letter") return str(v, part_.Letter);
        return true;
      case VolInfo:
        return str(v, out_.VolInfo[k]);
      case DirAlias:
        return v.k == V::Null ? true : fail();
      case AliasList: {
        std::string a;
        if (!str(v, a)) return false;
        out_.DirAlias[aliasKey_].push_back(std::move(a));
        return true;
      }
      case Log: {
        std::string a;
        if (!str(v, a)) return false;
        out_.Log.push_back(std::move(a));
        return true;
      }
    }
    return true;
  }

  // Each folder's path is kept once, shared by all its files, as a scan keeps it. The keys view
  // the shared text itself, which never changes or moves.
  const FolderPath& folder(const std::string& d) {
    if (lastDir_ == d) return lastDir_;  // a folder's files mostly follow one another
    auto it = folders_.find(d);
    if (it == folders_.end()) {
      FolderPath p(d);
      it = folders_.emplace(std::string_view(p.str()), p).first;
    }
    return lastDir_ = it->second;
  }

  ScanSnapshot& out_;
  std::unordered_map<std::string_view, FolderPath> folders_;
  FolderPath lastDir_;
  std::string dir_;
  std::string scratch_;
  std::vector<Ctx> st_;
  std::string key_, aliasKey_;
  Field fk_ = fOther;
  int skip_ = 0;
  FilePtr cur_;
  kv::Run run_;
  Part part_;
};


// A JSON reader that hands the same events as nlohmann's sax_parse (strict grammar, strings
// checked for UTF-8, numbers told apart as integer, unsigned or float) straight from the
// inflated pieces: nlohmann reading through a stream goes a character at a time, which for a
// session of a million files costs seconds. Nesting is kept on its own stack, not the call
// stack, so a hostile file nested a million deep costs memory, not a crash. Reading stops at
// the first event the handler refuses or at the end of the first value.
class pullJSON {
 public:
  using sax = nlohmann::json_sax<json>;
  explicit pullJSON(GzIn& in) : in_(in) {}

  // False on a syntax error (the handler has not been told).
  template <class H>
  bool parse(H& h) {
    std::vector<char> st;  // 'o' object, 'a' array
    std::string s;
    for (;;) {
      // A value.
      int c = skipWS();
      switch (c) {
        case '{':
          if (h.inFiles())
            if (const char* q = h.record(p_, e_)) {
              p_ = q;
              break;
            }
          ++p_;
          if (!h.start_object(std::size_t(-1))) return true;
          if (skipWS() == '}') {
            ++p_;
            if (!h.end_object()) return true;
            break;
          }
          st.push_back('o');
          if (int k = key(h, s); k <= 0) return k == 0;
          continue;
        case '[':
          ++p_;
          if (!h.start_array(std::size_t(-1))) return true;
          if (skipWS() == ']') {
            ++p_;
            if (!h.end_array()) return true;
            break;
          }
          st.push_back('a');
          continue;
        case '"':
          ++p_;
          if (!str(s)) return false;
          if (!h.string(s)) return true;
          break;
        case 't':
          if (!word("true")) return false;
          if (!h.boolean(true)) return true;
          break;
        case 'f':
          if (!word("false")) return false;
          if (!h.boolean(false)) return true;
          break;
        case 'n':
          if (!word("null")) return false;
          if (!h.null()) return true;
          break;
        default: {
          int r = number(h);
          if (r < 0) return false;
          if (r == 0) return true;
        }
      }
      // After a value: the container goes on or closes, maybe several levels.
      for (;;) {
        if (st.empty()) return true;
        c = skipWS();
        if (c == ',') {
          ++p_;
          if (st.back() == 'o')
            if (int k = key(h, s); k <= 0) return k == 0;
          break;
        }
        if (c != (st.back() == 'o' ? '}' : ']')) return false;
        ++p_;
        bool go = st.back() == 'o' ? h.end_object() : h.end_array();
        st.pop_back();
        if (!go) return true;
      }
    }
  }

 private:
  GzIn& in_;
  const char* p_ = nullptr;
  const char* e_ = nullptr;

  // The next byte without taking it, -1 at the end.
  int peek() {
    if (p_ == e_ && !in_.next(p_, e_)) return -1;
    return (unsigned char)*p_;
  }
  int skipWS() {
    for (;;) {
      int c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      ++p_;
    }
  }
  bool word(std::string_view w) {
    for (char c : w) {
      if (peek() != (unsigned char)c) return false;
      ++p_;
    }
    return true;
  }
  // An object's key and its colon: 1 told to the handler, 0 refused by it, -1 a syntax error.
  template <class H>
  int key(H& h, std::string& s) {
    if (skipWS() != '"') return -1;
    ++p_;
    if (!str(s)) return -1;
    if (!h.key(s)) return 0;
    if (skipWS() != ':') return -1;
    ++p_;
    return 1;
  }
  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int c = peek();
      if (c < 0) return -1;
      ++p_;
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }
  // A string's body after its opening quote, unescaped into s.
  bool str(std::string& s) {
    s.clear();
    for (;;) {
      if (peek() < 0) return false;
      // Plain bytes in one piece.
      const char* q = p_;
      // Eight bytes at a time while none is a control byte, non-ASCII, a quote or a backslash.
      for (uint64_t w; e_ - q >= 8; q += 8) {
        std::memcpy(&w, q, 8);
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
        if (((w - ones * 0x20) & ~w & highs) | (w & highs) | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\'))) break;
      }
      while (q < e_ && kPlainByte[(unsigned char)*q]) ++q;
      s.append(p_, q);
      p_ = q;
      int c = peek();
      if (c < 0) return false;
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;  // the piece ended in plain text
      ++p_;
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        int x = peek();
        if (x < 0) return false;
        ++p_;
        if (char y = simpleEscape(char(x))) {
          s += y;
          continue;
        }
        if (x != 'u') return false;
        int u = hex4();
        if (u < 0) return false;
        uint32_t cp = uint32_t(u);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (peek() != '\\') return false;
          ++p_;
          if (peek() != 'u') return false;
          ++p_;
          int lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(lo) - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        appendUTF8(s, uint32_t(cp));
        continue;
      }
      // A multi-byte sequence, which may run into the next piece: its lead byte and the
      // continuation bytes after it must be one well-formed sequence, as nlohmann's reader
      // demands. (Continuation bytes beyond it would be stray, and refused, either way.)
      size_t at = s.size();
      s += char(c);
      for (int b = peek(); s.size() - at < 4 && b >= 0x80 && b <= 0xBF; b = peek()) {
        s += char(b);
        ++p_;
      }
      size_t n = 0;
      decodeUTF8(std::string_view(s).substr(at), 0, n);
      if (n != s.size() - at) return false;
    }
  }
  // An integer that ends inside the current piece, read where it lies: 1 told to the handler,
  // -2 refused by it, 0 when it needs the general path below (a float, a number running into the
  // next piece, a leading zero followed by digits, anything out of range or malformed).
  template <class H>
  int numberInPiece(H& h) {
    const char* b = p_;
    const char* q = b;
    if (q < e_ && *q == '-') ++q;
    if (q >= e_ || *q < '0' || *q > '9') return 0;
    // Up to 18 digits cannot overflow, so they are summed while scanned; longer runs go to
    // from_chars, which tells an overflow.
    uint64_t acc = 0;
    if (*q == '0') ++q;
    else
      while (q < e_ && *q >= '0' && *q <= '9') acc = acc * 10 + uint64_t(*q++ - '0');
    if (q >= e_ || (*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E') return 0;
    bool told;
    if (q - b - (*b == '-') <= 18) {
      p_ = q;
      told = *b == '-' ? h.number_integer(-int64_t(acc)) : h.number_unsigned(acc);
    } else if (*b == '-') {
      int64_t v;
      if (auto r = std::from_chars(b, q, v); r.ec != std::errc() || r.ptr != q) return 0;
      p_ = q;
      told = h.number_integer(v);
    } else {
      uint64_t v;
      if (auto r = std::from_chars(b, q, v); r.ec != std::errc() || r.ptr != q) return 0;
      p_ = q;
      told = h.number_unsigned(v);
    }
    return told ? 1 : -2;
  }
  // A number: 1 told to the handler, 0 refused by it, -1 a syntax error.
  template <class H>
  int number(H& h) {
    if (int r = numberInPiece(h)) return r == 1 ? 1 : 0;
    std::string t;
    auto digits = [&] {
      size_t n = 0;
      for (int c = peek(); c >= '0' && c <= '9'; c = peek()) t += char(c), ++p_, ++n;
      return n;
    };
    bool neg = false, integral = true;
    if (peek() == '-') t += '-', ++p_, neg = true;
    int c = peek();
    if (c == '0') {
      t += '0', ++p_;
    } else if (c >= '1' && c <= '9') {
      digits();
    } else {
      return -1;
    }
    if (peek() == '.') {
      t += '.', ++p_, integral = false;
      if (!digits()) return -1;
    }
    if (peek() == 'e' || peek() == 'E') {
      t += 'e', ++p_, integral = false;
      if (peek() == '+' || peek() == '-') t += char(peek()), ++p_;
      if (!digits()) return -1;
    }
    if (integral) {
      const char* b = t.data();
      const char* end = b + t.size();
      if (neg) {
        int64_t v;
        if (auto r = std::from_chars(b, end, v); r.ec == std::errc() && r.ptr == end) return h.number_integer(v) ? 1 : 0;
      } else {
        uint64_t v;
        if (auto r = std::from_chars(b, end, v); r.ec == std::errc() && r.ptr == end) return h.number_unsigned(v) ? 1 : 0;
      }
    }
    return h.number_float(0.0, t) ? 1 : 0;
  }
};

}  // namespace

engErr ImportSnapshot(const std::string& path, ScanSnapshot& out) {
  out = ScanSnapshot{};
  FILE* f = openStdio(path, "rb");
  if (!f) return engErr(path + ": " + std::strerror(errno));
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  unsigned char head[3] = {};
  if (std::fread(head, 1, 3, f) != 3 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8)
    return engErr(L("올바른 스캔 세션 파일이 아닙니다"));
  std::rewind(f);
  GzIn buf(f);
  ScanSnapshot snap;
  Reader r(snap);
  try {
    if (!pullJSON(buf).parse(r)) r.bad = true;
  } catch (...) {
    r.bad = true;
  }
  if (r.bad || !r.complete) return engErr(L("스캔 세션 파일을 읽을 수 없습니다"));
  if (snap.Magic != "KV2SCAN" || snap.Version != 1) return engErr(L("지원하지 않는 스캔 세션 버전입니다"));
  out = std::move(snap);
  return {};
}

std::shared_ptr<Session> NewSessionFromSnapshot(std::shared_ptr<Disk> d, ScanSnapshot& snap) {
  auto s = NewSession(std::move(d));
  if (!s->D) s->offline = true;
  {
    std::unique_lock lk(s->mu);
    s->Files.reserve(snap.Files.size());
    for (auto& f : snap.Files) {
      if (!f) continue;
      f->ID = int32_t(s->Files.size());
      if (f->Ext.empty()) f->Ext = ExtOf(f->Name);
      if (f->Cat == 0) f->Cat = CatOfExt(f->Ext);
      if (f->Cat >= kCats) f->Cat = 0;  // a damaged file must not index past the category tables
      if (f->Size < 0) f->Size = 0;
      s->Files.push_back(f);
      s->countAdded(*f);
    }
    s->Parts = snap.Parts;
    for (auto& [k, v] : snap.VolInfo) s->VolInfo[k] = v;
    s->dirAlias = snap.DirAlias;
    s->Log = snap.Log;
  }
  s->markQueryStale();
  s->ensureTree(true);
  return s;
}

}  // namespace kv
