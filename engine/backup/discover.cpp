// Finding backup folders and opening one. Only the three small description files are read
// while discovering; opening reads Manifest.db once and stats each stored file once.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/backup/backup.h"
#include "engine/backup/plist.h"
#include "engine/backup/sqlite.h"
#include "engine/base/port.h"
#include "engine/base/textcase.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Reading stops once this many bytes have been gathered, and the rest of the file is not read.
constexpr int64_t kMaxPlistFile = 64LL << 20;

// An empty a yields b unchanged, and no second slash is added after a trailing one.
std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

bool isDir(const std::string& p) {
  return pathKind(p) == 2;
}

// Returns true only when the file parses and its top level is a dictionary, so callers may
// std::get the PlistDict without checking.
bool readPlist(const std::string& path, PlistValue& v) {
  if (!fileExists(path)) return false;
  std::ifstream f(u8path(path), std::ios::binary);
  if (!f) return false;
  std::vector<uint8_t> b;
  char buf[1 << 16];
  while (f && int64_t(b.size()) < kMaxPlistFile) {
    f.read(buf, sizeof buf);
    b.insert(b.end(), buf, buf + f.gcount());
  }
  if (ParsePlist(b, v)) return false;
  return std::holds_alternative<PlistDict>(v.v);
}

// Trailing slashes are stripped but a lone "/" is kept, so "a/b/" gives "b".
std::string baseName(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  size_t s = d.rfind('/');
  return s == std::string::npos ? d : d.substr(s + 1);
}

// The path is normalized and lowered, so the same folder given with other letter case or as
// "x/./y" is listed only once.
std::string seenKey(const std::string& p) {
  std::string c = u8str(u8path(p).lexically_normal());
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  return lowerText(c);
}

// The extension of a stored path: after the last dot, unless a separator follows it.
std::string extOf(const std::string& rel) {
  // "Photo.JPG" gives "jpg", while "a.b/c" gives "" because a separator follows the dot.
  size_t dot = rel.rfind('.');
  if (dot == std::string::npos || rel.find_first_of("/\\", dot) != std::string::npos) return "";
  return asciiLower(rel.substr(dot + 1));
}

bool endsWith(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

bool oneOf(const std::string& s, std::initializer_list<std::string_view> l) {
  return std::find(l.begin(), l.end(), s) != l.end();
}

}  // namespace

// Any kind except 0 and 2, the kind isDir tests for, counts as a file.
bool fileExists(const std::string& path) {
  int k = pathKind(path);
  return k != 0 && k != 2;
}

std::vector<std::string> DefaultITunesBackupRoots() {
  std::vector<std::string> r;
  // These two roots are added even when absent; the discovery loop skips folders it cannot list.
  // The roots under HOME and XDG are added only when they are folders.
  if (const char* a = std::getenv("APPDATA"); a && *a) r.push_back(join(join(join(a, "Apple Computer"), "MobileSync"), "Backup"));
  if (const char* u = std::getenv("USERPROFILE"); u && *u) r.push_back(join(join(join(u, "Apple"), "MobileSync"), "Backup"));
  // Where a Linux user finds backups copied from another computer or made by the free tools.
  const char* home = std::getenv("HOME");
  if (home && *home) {
    std::string p = join(join(join(home, "Apple"), "MobileSync"), "Backup");
    if (isDir(p)) r.push_back(p);
  }
  std::string xdg;
  // XDG_DATA_HOME wins; otherwise HOME/.local/share is used.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) xdg = x;
  else if (home && *home) xdg = join(join(home, ".local"), "share");
  if (!xdg.empty()) {
    std::string p = join(join(xdg, "MobileSync"), "Backup");
    if (isDir(p)) r.push_back(p);
  }
  return r;
}

bool inspectBackupDir(const std::string& dir, BackupDevice& dev) {
  // The reset comes first because DiscoverITunesBackups reuses one BackupDevice, and values from
  // an earlier folder must not carry over.
  dev = BackupDevice();
  const std::string info = join(dir, "Info.plist"), man = join(dir, "Manifest.plist"), db = join(dir, "Manifest.db");
  const bool hasDB = fileExists(db);
  // Any one of the three files is enough to count the folder as a backup.
  if (!fileExists(info) && !fileExists(man) && !hasDB) return false;
  const std::string base = baseName(dir);
  dev.ID = base;
  dev.Dir = dir;
  // The folder name is the fallback device name. Later code compares DeviceName with base to tell
  // that no real name has been found yet.
  dev.DeviceName = base;
  dev.HasManifestDB = hasDB;
  PlistValue v;
  if (readPlist(info, v)) {
    if (auto n = PlistString(&v, "Device Name"); !n.empty()) dev.DeviceName = n;
    dev.ProductType = PlistString(&v, "Product Type");
    dev.ProductName = PlistString(&v, "Product Name");
    dev.IOSVersion = PlistString(&v, "Product Version");
    dev.Serial = PlistString(&v, "Serial Number");
    // The date from Info.plist takes precedence; Manifest.plist's "Date" is used only when it is
    // missing.
    if (BTime t = PlistTime(&v, "Last Backup Date"); t.set) dev.LastBackup = formatLocal(t, "%Y-%m-%d %H:%M");
  }
  if (readPlist(man, v)) {
    auto& d = std::get<PlistDict>(v.v);
    if (auto it = d.find("IsEncrypted"); it != d.end()) {
      auto* b = std::get_if<bool>(&it->second.v);
      // An IsEncrypted value that is not a bool counts as unencrypted.
      dev.Encrypted = b && *b;
    }
    if (dev.LastBackup.empty())
      if (BTime t = PlistTime(&v, "Date"); t.set) dev.LastBackup = formatLocal(t, "%Y-%m-%d %H:%M");
    if (auto it = d.find("Lockdown"); it != d.end()) {
      const PlistValue* lk = &it->second;
      // The Lockdown name is used only while the name still equals the folder name.
      if (dev.DeviceName == base)
        if (auto n = PlistString(lk, "DeviceName"); !n.empty()) dev.DeviceName = n;
      if (dev.IOSVersion.empty()) dev.IOSVersion = PlistString(lk, "ProductVersion");
      if (dev.ProductType.empty()) dev.ProductType = PlistString(lk, "ProductType");
    }
  }
  // The result is true even when neither plist parsed, as long as one of the three files exists.
  return true;
}

std::vector<BackupDevice> DiscoverITunesBackups(const std::vector<std::string>& extra) {
  std::vector<std::string> cands = DefaultITunesBackupRoots();
  cands.insert(cands.end(), extra.begin(), extra.end());
  std::set<std::string> seen;
  std::vector<BackupDevice> out;
  for (auto& raw : cands) {
    std::string c(trimSpace(raw));
    if (c.empty()) continue;
    BackupDevice d;
    // A candidate that is itself a backup is taken whole and its subfolders are not scanned.
    // Otherwise it is treated as a root holding backups.
    if (inspectBackupDir(c, d)) {
      if (seen.insert(seenKey(c)).second) out.push_back(std::move(d));
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(u8path(c), ec), end;
    if (ec) continue;
    std::vector<std::string> subs;
    // The iterator is advanced with an error code; an error ends the listing of that root, keeping
    // what was gathered.
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code ec2;
      // Joined with "/" as everywhere else, so that ids and folders read the same on every system.
      if (it->is_directory(ec2)) subs.push_back(join(c, u8str(it->path().filename())));
    }
    // Sorted names give a fixed order, which the stable sort below preserves among equal dates.
    std::sort(subs.begin(), subs.end());
    for (auto& s : subs) {
      if (seen.count(seenKey(s))) continue;
      if (inspectBackupDir(s, d)) {
        seen.insert(seenKey(s));
        out.push_back(std::move(d));
      }
    }
  }
  // Newest first: "YYYY-MM-DD HH:MM" texts sort by time as plain strings, and backups with an
  // empty date sort last.
  std::stable_sort(out.begin(), out.end(),
                   [](const BackupDevice& a, const BackupDevice& b) { return a.LastBackup > b.LastBackup; });
  return out;
}

bool resolveBackupBlobPath(const std::string& root, const std::string& id, std::string& path, int64_t& size) {
  // Accepts any kind except 0 and 2 and records the path and size it finds.
  auto try1 = [&](const std::string& p) {
    int64_t n = 0;
    int k = pathKind(p, &n);
    if (k == 0 || k == 2) return false;
    path = p;
    size = n;
    return true;
  };
  // An id from the database that holds a separator or is a dot name must not reach outside the
  // backup folder.
  if (id.empty() || id.find_first_of("/\\") != std::string::npos || id == "." || id == "..") return false;
  // The nested layout (first two characters as the folder) is tried first, then the id directly
  // under root.
  if (id.size() >= 2 && try1(join(join(root, id.substr(0, 2)), id))) return true;
  return try1(join(root, id));
}

std::string classifyBackupFile(const std::string& domainIn, const std::string& pathIn, const std::string& ext) {
  // The domain and path are lowered here; ext is expected already lowered, as extOf gives it.
  const std::string domain = lowerText(domainIn), path = lowerText(pathIn);
  const bool camera = domain.find("cameraroll") != std::string::npos || path.rfind("media/dcim/", 0) == 0 ||
                      path.rfind("media/photodata/mutations/", 0) == 0;
  if (camera && oneOf(ext, {"jpg", "jpeg", "png", "heic", "gif", "bmp", "webp", "mov", "mp4", "m4v"})) return "photos";
  // Voice memos are looked for only outside the camera roll, and attachments only outside both.
  const bool voice = !camera && (path.rfind("recordings/", 0) == 0 || path.find("voicememo") != std::string::npos);
  if (voice && oneOf(ext, {"m4a", "caf", "wav", "mp3"})) return "voicememo";
  if (!camera && !voice && path.find("sms/attachments") != std::string::npos) return "attachments";
  // The fallback image list is shorter than the camera list: bmp, webp and m4v under other media
  // domains stay "appfiles".
  if (oneOf(ext, {"jpg", "jpeg", "png", "heic", "gif", "mov", "mp4"}) &&
      (domain.find("media") != std::string::npos || domain.find("camera") != std::string::npos))
    return "photos";
  return "appfiles";
}

engErr OpenITunesBackup(const std::string& dir, BackupSession& s, bool withDeleted) {
  BackupDevice dev;
  // Checks run in this order: not a backup, then encrypted, then no Manifest.db.
  if (!inspectBackupDir(dir, dev)) return engErr(L("유효한 iTunes 백업 폴더가 아닙니다 (Info.plist / Manifest.db 없음)"));
  if (dev.Encrypted) return engErr(L("암호화된 iTunes 백업입니다. 암호화되지 않은 백업만 추출할 수 있습니다"));
  if (!dev.HasManifestDB) return engErr(L("Manifest.db 파일이 없습니다 (iOS 10 이상 iTunes 로컬 백업 지원)"));
  SQLiteDB db;
  if (engErr e = OpenSQLiteFile(join(dir, "Manifest.db"), db)) return e;
  std::vector<SQLiteRow> rows;
  if (engErr e = db.ReadTable("Files", rows)) return e;
  db = SQLiteDB();  // the file's bytes are no longer needed

  BackupSession out;
  out.Device = dev;
  std::map<std::string, std::string> known;
  for (auto& r : rows) {
    std::string id = sqlText(sqlCol(r, "fileid"));
    std::string domain = sqlText(sqlCol(r, "domain"));
    std::string rel = sqlText(sqlCol(r, "relativepath"));
    int64_t flags = sqlInt(sqlCol(r, "flags"));
    // Rows without an id or path are skipped, as are rows whose flags are 2 or 4.
    if (id.empty() || flags == 2 || flags == 4 || rel.empty()) continue;
    std::string disk;
    int64_t size = 0;
    if (!resolveBackupBlobPath(dir, id, disk, size)) continue;
    // Every resolved row, including databases, goes into known under its lowered "domain|path".
    // This is the form of the keys in the table below.
    known[lowerText(domain + "|" + rel)] = disk;
    std::string lrel = asciiLower(rel);
    // The note store is found by its path suffix under any domain; a later row replaces an earlier
    // one.
    if (endsWith(lrel, "notestore.sqlite")) known["notestore"] = disk;
    if (endsWith(lrel, "notestore.sqlite-wal")) known["notestore-wal"] = disk;
    std::string ext = extOf(rel);
    // Databases and their -wal and -shm files are read as records but never listed as files.
    if (ext == "sqlitedb" || ext == "sqlite" || ext == "storedata" || endsWith(lrel, "-wal") || endsWith(lrel, "-shm"))
      continue;
    BackupFile f;
    // ID is the file's index in Files, which is how Export looks up the chosen ids.
    f.ID = int32_t(out.Files.size());
    f.FileID = id;
    f.Domain = domain;
    f.RelPath = rel;
    std::string slashed = rel;
    // The name is taken after the last slash or backslash.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    size_t cut = slashed.rfind('/');
    f.Name = cut == std::string::npos ? slashed : slashed.substr(cut + 1);
    f.Ext = ext;
    f.Cat = classifyBackupFile(domain, rel, ext);
    f.Size = size;
    f.DiskPath = disk;
    out.Files.push_back(std::move(f));
  }
  rows.clear();

  struct wellKnown {
    const char* key;
    const char* id;
    int kind;
  };
  // The key is looked up in known first; the fixed id is tried only when the manifest has no such
  // row.
  static const wellKnown dbs[] = {
      {"homedomain|library/sms/sms.db", "3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0},
      {"homedomain|library/addressbook/addressbook.sqlitedb", "31bb7ba8914766d4ba40d6dfb6113c8b614be442", 1},
      {"notestore", "4f98687d8ab0d6d1a371110e6b7300f6e465bef2", 2},
      {"homedomain|library/notes/notes.sqlite", "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c", 3},
      {"homedomain|library/callhistorydb/callhistory.storedata", "5a4935c78a5255723f707230a451d79c540d2741", 4},
  };
  for (auto& w : dbs) {
    std::string p;
    if (auto it = known.find(w.key); it != known.end()) {
      p = it->second;
    } else {
      int64_t size;
      if (!resolveBackupBlobPath(dir, w.id, p, size)) continue;
    }
    // The backup keeps a database's write-ahead log as a file of its own, listed under the
    // database's path with "-wal" added.
    std::string wal;
    // The log's key is the database key plus "-wal". For "notestore" this matches the entry set at
    // the suffix test above; for the others it is the database path plus "-wal".
    if (auto it = known.find(std::string(w.key) + "-wal"); it != known.end()) wal = it->second;
    switch (w.kind) {
      case 0: out.Messages = parseSMSDB(p, withDeleted ? &out.DelMessages : nullptr, wal); break;
      case 1: out.Contacts = parseAddressBookDB(p, withDeleted ? &out.DelContacts : nullptr, wal); break;
      case 2:
      // Both note stores append to the same lists, so notes from each store are kept; repeats
      // among live notes are dropped afterwards.
      case 3: {
        std::vector<BackupNote> del;
        auto n = w.kind == 2 ? parseNoteStoreDB(p, withDeleted ? &del : nullptr, wal)
                             : parseLegacyNotesDB(p, withDeleted ? &del : nullptr, wal);
        out.Notes.insert(out.Notes.end(), std::make_move_iterator(n.begin()), std::make_move_iterator(n.end()));
        out.DelNotes.insert(out.DelNotes.end(), std::make_move_iterator(del.begin()), std::make_move_iterator(del.end()));
        break;
      }
      case 4: out.Calls = parseCallHistoryDB(p, withDeleted ? &out.DelCalls : nullptr, wal); break;
    }
  }
  dropRepeatedNotes(out.Notes);
  // s is assigned only here, so on any error above the caller's session is left as it was.
  s = std::move(out);
  return {};
}

BackupSummary BackupSession::Summary() const {
  BackupSummary r;
  r.Device = Device;
  // The four file categories are seeded with 0, so each is present even when empty.
  for (const char* k : {"photos", "voicememo", "attachments", "appfiles"}) r.Counts[k] = 0;
  for (auto& f : Files) {
    r.Counts[f.Cat]++;
    // MediaSize sums every listed file, whatever its category.
    r.MediaSize += f.Size;
  }
  // Only live records are counted; the deleted lists are not.
  r.Counts["messages"] = int64_t(Messages.size());
  r.Counts["contacts"] = int64_t(Contacts.size());
  r.Counts["notes"] = int64_t(Notes.size());
  r.Counts["calls"] = int64_t(Calls.size());
  return r;
}

}  // namespace kv
