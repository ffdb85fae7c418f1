// Export of an open backup: the ticked files copied into a category and folder layout, the
// chosen records as CSV lists, the contacts also as a vCard file. Every name taken from the
// backup goes through safeComp, and dot components are dropped, so that a domain or path
// written by the phone (or by an attacker) cannot place a file outside the export folder.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/backup/backup.h"
#include "engine/base/csv.h"
#include "engine/base/paths.h"
#include "engine/base/port.h"
#include "engine/base/textcase.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

std::string join(const std::string& a, const std::string& b) { return a.empty() || a.back() == '/' ? a + b : a + "/" + b; }

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    int64_t w = writeFd(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// A byte copy into a new (or truncated) target, removed again when the copy fails, so that a
// half-written file never looks like a good one.
bool copyBackupFile(const std::string& src, const std::string& dst) {
  int in = openFd(src, O_RDONLY);
  if (in < 0) return false;
  int out = openFd(dst, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    closeFd(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 20);
  for (;;) {
    int64_t n = readFd(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, buf.data(), size_t(n))) {
      ok = false;
      break;
    }
  }
  closeFd(in);
  if (closeFd(out) != 0) ok = false;
  if (!ok) removeFile(dst);
  return ok;
}

// Writes the whole text to a new file named name (made unique) in dir; false on any failure.
bool writeListFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string p = uniquePath(join(dir, safeComp(name)));
  int fd = openFd(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text.data(), text.size());
  if (closeFd(fd) != 0) ok = false;
  return ok;
}

std::string joinWith(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

// A vCard text value on one line. Commas, semicolons and backslashes are escaped, because a
// reader takes them as list and component separators: "Acme, Inc." would come back as "Acme".
std::string vText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n' || c == '\r') out += ' ';
    else if (c == '\\' || c == ',' || c == ';') out += {'\\', c};
    else out += c;
  }
  return out;
}

struct csvDoc {
  std::string text{kCsvBOM};
  void row(const std::vector<std::string>& f) { text += csvLine(f, "\n"); }
};

}  // namespace

engErr BackupSession::Export(const std::string& destIn, const BackupExportOpts& o, BackupExportResult& res) const {
  res = BackupExportResult();
  std::string dest(trimSpace(destIn));
  if (dest.empty()) return engErr(L("저장할 폴더를 선택해 주세요"));
  if (o.FileIDs.empty() && !o.ExportMessages && !o.ExportContacts && !o.ExportNotes && !o.ExportCalls)
    return engErr(L("내보낼 항목을 선택해 주세요"));

  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localTm(now, tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  const std::string root = uniquePath(join(dest, safeComp("iTunes_" + Device.DeviceName) + "_" + stamp));
  std::error_code ec;
  std::filesystem::create_directories(u8path(root), ec);
  if (ec) return engErr(root + ": " + ec.message());
  res.Dest = root;

  for (int32_t id : o.FileIDs) {
    if (id < 0 || size_t(id) >= Files.size()) continue;
    const BackupFile& f = Files[size_t(id)];
    std::string rel = f.RelPath;
    for (auto& c : rel)
      if (c == '\\') c = '/';
    std::vector<std::string> comps;
    for (size_t i = 0; i <= rel.size();) {
      size_t j = rel.find('/', i);
      if (j == std::string::npos) j = rel.size();
      std::string c = rel.substr(i, j - i);
      if (!c.empty() && c != "." && c != "..") comps.push_back(c);
      i = j + 1;
    }
    if (!comps.empty()) comps.pop_back();  // the file's own name
    std::string dir = join(root, safeComp(f.Cat));
    for (auto& c : comps) dir = join(dir, safeComp(c));
    std::error_code ec2;
    std::filesystem::create_directories(u8path(dir), ec2);
    std::string target = uniquePath(join(dir, safeComp(f.Name)));
    if (!ec2 && copyBackupFile(f.DiskPath, target)) res.FilesOK++;
    else res.FilesFail++;
  }

  auto emit = [&](const char* name, const csvDoc& d) {
    if (writeListFile(root, L(name), d.text)) res.CSVs++;
  };
  // A list of deleted records is named after its list: " (삭제됨)" (translated) before ".csv".
  auto emitDeleted = [&](const char* name, const csvDoc& d) {
    std::string n = L(name);
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".csv") == 0) n.resize(n.size() - 4);
    if (writeListFile(root, n + " (" + L("삭제됨") + ").csv", d.text)) res.CSVs++;
  };
  auto messages = [&](const std::vector<BackupMessage>& list) {
    csvDoc d;
    d.row({L("일시"), L("대화방"), L("보낸사람"), L("구분"), L("서비스"), L("내용")});
    for (auto& m : list) d.row({m.Date, m.Chat, L(m.Sender), m.FromMe ? L("발신") : L("수신"), m.Service, m.Text});
    return d;
  };
  auto contacts = [&](const std::vector<BackupContact>& list) {
    csvDoc d;
    d.row({L("이름"), L("소속"), L("전화번호"), L("이메일"), L("메모")});
    for (auto& c : list) d.row({c.Name, c.Org, joinWith(c.Phones, "; "), joinWith(c.Emails, "; "), c.Note});
    return d;
  };
  auto notes = [&](const std::vector<BackupNote>& list) {
    csvDoc d;
    d.row({L("수정일"), L("제목"), L("내용")});
    for (auto& n : list) d.row({n.Date, n.Title, n.Body});
    return d;
  };
  auto calls = [&](const std::vector<BackupCall>& list) {
    csvDoc d;
    d.row({L("일시"), L("구분"), L("전화번호"), L("이름"), L("통화시간(초)")});
    for (auto& c : list) d.row({c.Date, L(c.Direction), c.Address, c.Name, std::to_string(c.Duration)});
    return d;
  };
  if (o.ExportMessages && !Messages.empty()) emit("메시지_내역.csv", messages(Messages));
  if (o.ExportMessages && o.ExportDeleted && !DelMessages.empty()) emitDeleted("메시지_내역.csv", messages(DelMessages));
  if (o.ExportContacts && !Contacts.empty()) {
    emit("연락처.csv", contacts(Contacts));
    std::string v;
    for (auto& c : Contacts) {
      v += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + vText(c.Name) + "\r\n";
      if (!c.Org.empty()) v += "ORG:" + vText(c.Org) + "\r\n";
      for (auto& p : c.Phones) v += "TEL;TYPE=CELL:" + vText(p) + "\r\n";
      for (auto& e : c.Emails) v += "EMAIL:" + vText(e) + "\r\n";
      if (!c.Note.empty()) v += "NOTE:" + vText(c.Note) + "\r\n";
      v += "END:VCARD\r\n";
    }
    writeListFile(root, L("연락처.vcf"), v);
  }
  if (o.ExportContacts && o.ExportDeleted && !DelContacts.empty()) emitDeleted("연락처.csv", contacts(DelContacts));
  if (o.ExportNotes && !Notes.empty()) emit("메모.csv", notes(Notes));
  if (o.ExportNotes && o.ExportDeleted && !DelNotes.empty()) emitDeleted("메모.csv", notes(DelNotes));
  if (o.ExportCalls && !Calls.empty()) emit("통화기록.csv", calls(Calls));
  if (o.ExportCalls && o.ExportDeleted && !DelCalls.empty()) emitDeleted("통화기록.csv", calls(DelCalls));
  return {};
}

}  // namespace kv
