// The JSON forms of the phone-backup records, with the page's exact keys. Templates so that
// both nlohmann::json and nlohmann::ordered_json can hold them (the command line prints
// ordered_json, keys in the order written here). DiskPath never leaves the program.
#pragma once
#include <nlohmann/json.hpp>

#include "engine/backup/backup.h"
#include "engine/i18n/i18n.h"

namespace kv {

template <class J>
void to_json(J& j, const BackupDevice& d) {
  j = J::object();
  j["id"] = d.ID;
  j["dir"] = d.Dir;
  j["deviceName"] = d.DeviceName;
  j["productType"] = d.ProductType;
  j["productName"] = d.ProductName;
  j["iosVersion"] = d.IOSVersion;
  j["serial"] = d.Serial;
  j["lastBackup"] = d.LastBackup;
  j["encrypted"] = d.Encrypted;
  j["hasManifestDb"] = d.HasManifestDB;
}

template <class J>
void to_json(J& j, const BackupFile& f) {
  j = J::object();
  j["id"] = f.ID;
  j["fileId"] = f.FileID;
  j["domain"] = f.Domain;
  j["relPath"] = f.RelPath;
  j["name"] = f.Name;
  j["ext"] = f.Ext;
  j["cat"] = f.Cat;
  j["size"] = f.Size;
}

// Sender is stored in Korean and shown in the interface language.
template <class J>
J messageJSON(const BackupMessage& m, bool translate) {
  J j = J::object();
  j["id"] = m.ID;
  j["chat"] = m.Chat;
  j["sender"] = translate ? L(m.Sender) : m.Sender;
  j["date"] = m.Date;
  j["dateUnix"] = m.DateUnix;
  j["fromMe"] = m.FromMe;
  j["service"] = m.Service;
  j["text"] = m.Text;
  return j;
}

template <class J>
void to_json(J& j, const BackupContact& c) {
  j = J::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["org"] = c.Org;
  j["phones"] = c.Phones;
  j["emails"] = c.Emails;
  j["note"] = c.Note;
}

template <class J>
void to_json(J& j, const BackupNote& n) {
  j = J::object();
  j["id"] = n.ID;
  j["title"] = n.Title;
  j["snippet"] = n.Snippet;
  j["body"] = n.Body;
  j["date"] = n.Date;
}

template <class J>
J callJSON(const BackupCall& c, bool translate) {
  J j = J::object();
  j["id"] = c.ID;
  j["address"] = c.Address;
  j["name"] = c.Name;
  j["date"] = c.Date;
  j["duration"] = c.Duration;
  j["direction"] = translate ? L(c.Direction) : c.Direction;
  j["answered"] = c.Answered;
  return j;
}

// Asked to show deleted records too, a record says whether it is one ("deleted"); otherwise it
// keeps the form it always had.
template <class J, class R>
J markedJSON(J j, const R& r, bool withDeleted) {
  if (withDeleted) j["deleted"] = r.Deleted;
  return j;
}

template <class J>
void to_json(J& j, const BackupSummary& s) {
  j = J::object();
  j["device"] = J(s.Device);
  J counts = J::object();
  for (const char* k : {"photos", "voicememo", "attachments", "appfiles", "messages", "contacts", "notes", "calls"})
    counts[k] = s.Counts.count(k) ? s.Counts.at(k) : 0;
  j["counts"] = counts;
  j["mediaSize"] = s.MediaSize;
}

template <class J>
void to_json(J& j, const BackupExportResult& r) {
  j = J::object();
  j["dest"] = r.Dest;
  j["filesOk"] = r.FilesOK;
  j["filesFail"] = r.FilesFail;
  j["csvs"] = r.CSVs;
}

}  // namespace kv
