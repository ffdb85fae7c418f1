// Reading a scan-session file: the gzip stream is inflated piece by piece and the JSON is read
// event by event into found-file records, so a session of millions of files loads without a
// document tree. Anything after the first JSON value is not read; unknown keys are skipped.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "engine/results/snapshot.h"
#include "engine/base/base64.h"

namespace kv {

namespace {

class GzInBuf : public std::streambuf {
 public:
  explicit GzInBuf(FILE* f) : f_(f) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
  }
  ~GzInBuf() override { inflateEnd(&z_); }
  bool damaged() const { return damaged_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (ok_ && !end_) {
      if (z_.avail_in == 0) {
        size_t n = std::fread(in_, 1, sizeof in_, f_);
        if (n == 0) {
          damaged_ = true;  // the compressed stream ended before its end marker
          return traits_type::eof();
        }
        z_.next_in = in_;
        z_.avail_in = uInt(n);
      }
      z_.next_out = reinterpret_cast<Bytef*>(out_);
      z_.avail_out = sizeof out_;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) end_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        damaged_ = true;
        return traits_type::eof();
      }
      size_t have = sizeof out_ - z_.avail_out;
      if (have) {
        setg(out_, out_, out_ + have);
        return traits_type::to_int_type(*gptr());
      }
    }
    return traits_type::eof();
  }

 private:
  FILE* f_;
  z_stream z_;
  bool ok_ = false, end_ = false, damaged_ = false;
  unsigned char in_[1 << 16];
  char out_[1 << 16];
};

using json = nlohmann::json;

class Reader : public nlohmann::json_sax<json> {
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
    if (c == File && key_ == "Runs") return push(Runs);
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
    if (!skip_) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  enum Ctx { Top, Source, Files, File, Runs, RunObj, Parts, PartObj, VolInfo, DirAlias, AliasList, Log };
  struct V {
    enum K { Null, Bool, Int, Float, Str } k;
    bool b = false;
    int64_t i = 0;
    std::string* s = nullptr;
  };

  static bool isArray(Ctx c) { return c == Files || c == Runs || c == Parts || c == AliasList || c == Log; }
  // Keys whose value must be the array or object the format gives them.
  bool isKnownKey(Ctx c) const {
    if (c == Top) return key_ == "source" || key_ == "volInfo" || key_ == "dirAlias";
    return c == File && key_ == "Res";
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

  bool str(const V& v, std::string& dst) {
    if (v.k == V::Null) return true;
    if (v.k != V::Str) return fail();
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
        if (k == "ID") return num(v, f.ID);
        if (k == "Name") return str(v, f.Name);
        if (k == "Dir") return str(v, f.Dir);
        if (k == "Ext") return str(v, f.Ext);
        if (k == "Size") return num(v, f.Size);
        if (k == "MTime") return num(v, f.MTime);
        if (k == "CTime") return num(v, f.CTime);
        if (k == "Deleted") return flag(v, f.Deleted);
        if (k == "fromRecycle") return flag(v, f.FromRecycle);
        if (k == "Src") return num(v, f.Src);
        if (k == "Cat") return num(v, f.Cat);
        if (k == "Q") return num(v, f.Q);
        if (k == "Note") return str(v, f.Note);
        if (k == "Runs") return v.k == V::Null ? true : fail();
        if (k == "Res") {
          if (v.k == V::Null) return true;
          if (v.k != V::Str) return fail();
          auto d = base64Decode(*v.s);
          if (!d) return fail();
          f.Res = std::move(*d);
          return true;
        }
        if (k == "Comp") return num(v, f.Comp);
        if (k == "CS") return num(v, f.CS);
        if (k == "Extra") return str(v, f.Extra);
        return true;
      }
      case Runs:
        return v.k == V::Null ? (cur_->Runs.push_back({}), true) : fail();
      case RunObj:
        if (k == "Off") return num(v, run_.Off);
        if (k == "Len") return num(v, run_.Len);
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
        out_.DirAlias[aliasKey_].push_back(a);
        return true;
      }
      case Log: {
        std::string a;
        if (!str(v, a)) return false;
        out_.Log.push_back(a);
        return true;
      }
    }
    return true;
  }

  ScanSnapshot& out_;
  std::vector<Ctx> st_;
  std::string key_, aliasKey_;
  int skip_ = 0;
  FilePtr cur_;
  kv::Run run_;
  Part part_;
};

}  // namespace

engErr ImportSnapshot(const std::string& path, ScanSnapshot& out) {
  out = ScanSnapshot{};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return engErr(path + ": " + std::strerror(errno));
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  unsigned char head[3] = {};
  if (std::fread(head, 1, 3, f) != 3 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8)
    return engErr(L("올바른 스캔 세션 파일이 아닙니다"));
  std::rewind(f);
  GzInBuf buf(f);
  std::istream in(&buf);
  ScanSnapshot snap;
  Reader r(snap);
  try {
    json::sax_parse(in, &r, json::input_format_t::json, false);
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
    }
    s->Parts = snap.Parts;
    for (auto& [k, v] : snap.VolInfo) s->VolInfo[k] = v;
    s->dirAlias = snap.DirAlias;
    s->Log = snap.Log;
    s->recountProgLocked();
  }
  s->markQueryStale();
  s->ensureTree(true);
  return s;
}

}  // namespace kv
