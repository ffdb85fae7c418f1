// Phone backups as the computer's backup software keeps them: a folder per backup holding
// Info.plist, Manifest.plist, Manifest.db (the index of every backed-up file) and the files
// themselves under their 40-hex-digit ids in subfolders named after the id's first two digits.
// Finding such folders, reading their device facts, and opening an unencrypted one into a
// BackupSession: the file list by category plus the messages, contacts, notes and calls read
// from the phone's own databases. A session is complete when opened and never changes, so any
// thread may read it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/backup/btime.h"
#include "engine/base/errors.h"

namespace kv {

struct BackupDevice {
  std::string ID, Dir, DeviceName, ProductType, ProductName, IOSVersion, Serial;
  std::string LastBackup;  // local time, "2024-01-31 23:59"; "" when unknown
  bool Encrypted = false;
  bool HasManifestDB = false;
};

struct BackupFile {
  int32_t ID = 0;
  std::string FileID, Domain, RelPath, Name, Ext, Cat;
  int64_t Size = 0;
  std::string DiskPath;
};

// Sender and Direction hold the Korean words below; they are translated when shown.
inline constexpr const char* kSenderMe = "나 (발신)";
inline constexpr const char* kSenderOther = "상대방";
inline constexpr const char* kDirOut = "발신";
inline constexpr const char* kDirIn = "수신";
inline constexpr const char* kDirMissed = "부재중";

struct BackupMessage {
  int64_t ID = 0;
  std::string Chat, Sender, Date;
  int64_t DateUnix = 0;
  bool FromMe = false;
  std::string Service, Text;
  bool Deleted = false;  // recovered from the database's free space
};

struct BackupContact {
  int64_t ID = 0;
  std::string Name, Org;
  std::vector<std::string> Phones, Emails;
  std::string Note;
  bool Deleted = false;
};

struct BackupNote {
  int64_t ID = 0;
  std::string Title, Snippet, Body, Date;
  bool Deleted = false;
};

struct BackupCall {
  int64_t ID = 0;
  std::string Address, Name, Date;
  int64_t Duration = 0;
  std::string Direction;
  bool Answered = false;
  bool Deleted = false;
};

struct BackupExportOpts {
  std::vector<int32_t> FileIDs;
  bool ExportMessages = false, ExportContacts = false, ExportNotes = false, ExportCalls = false;
  // Also the deleted records of each chosen list, as a list of their own.
  bool ExportDeleted = false;
};

struct BackupExportResult {
  std::string Dest;
  int FilesOK = 0, FilesFail = 0, CSVs = 0;
};

struct BackupSummary {
  BackupDevice Device;
  std::map<std::string, int64_t> Counts;
  int64_t MediaSize = 0;
};

struct BackupSession {
  BackupDevice Device;
  std::vector<BackupFile> Files;
  std::vector<BackupMessage> Messages;
  std::vector<BackupContact> Contacts;
  std::vector<BackupNote> Notes;
  std::vector<BackupCall> Calls;
  // Deleted records recovered from the same databases, when the backup was opened with them.
  std::vector<BackupMessage> DelMessages;
  std::vector<BackupContact> DelContacts;
  std::vector<BackupNote> DelNotes;
  std::vector<BackupCall> DelCalls;

  BackupSummary Summary() const;
  // Copies the chosen files and writes the chosen lists into a new folder under dest.
  engErr Export(const std::string& dest, const BackupExportOpts& o, BackupExportResult& res) const;
};

// ---- discovery and opening ----
std::vector<std::string> DefaultITunesBackupRoots();
std::vector<BackupDevice> DiscoverITunesBackups(const std::vector<std::string>& extra);
bool inspectBackupDir(const std::string& dir, BackupDevice& dev);
bool fileExists(const std::string& path);
bool resolveBackupBlobPath(const std::string& root, const std::string& id, std::string& path, int64_t& size);
std::string classifyBackupFile(const std::string& domain, const std::string& relPath, const std::string& ext);
// withDeleted: also recover the deleted records of the four lists (slower).
engErr OpenITunesBackup(const std::string& dir, BackupSession& s, bool withDeleted = false);

// ---- record readers (never fail: what cannot be read is left out) ----
// deleted (when given) receives the deleted records recovered from the database; wal is the
// database's write-ahead log when it is not beside it under NAME-wal (a backup stores it under
// a name of its own).
std::vector<BackupMessage> parseSMSDB(const std::string& path, std::vector<BackupMessage>* deleted = nullptr,
                                      const std::string& wal = "");
std::vector<BackupContact> parseAddressBookDB(const std::string& path, std::vector<BackupContact>* deleted = nullptr,
                                              const std::string& wal = "");
std::vector<BackupNote> parseNoteStoreDB(const std::string& path, std::vector<BackupNote>* deleted = nullptr,
                                         const std::string& wal = "");
std::string extractNoteBodyText(const std::vector<uint8_t>& b);
std::vector<BackupNote> parseLegacyNotesDB(const std::string& path, std::vector<BackupNote>* deleted = nullptr,
                                           const std::string& wal = "");
// The text of an old-store note body, which is HTML: tags dropped (line breaks and block ends
// become line feeds), character references decoded, blank runs of lines squeezed.
std::string noteHTMLToText(const std::string& html);
// Notes migrated from the old store to the current one are kept by both: the later copy of a
// note with the same title and the same text (or the same title and modification time) goes.
void dropRepeatedNotes(std::vector<BackupNote>& notes);
std::vector<BackupCall> parseCallHistoryDB(const std::string& path, std::vector<BackupCall>* deleted = nullptr,
                                           const std::string& wal = "");

// ---- browsing ----
// The records matching a search (trimmed, case-insensitive substring; "" matches all), as
// indices into the session's list, in its order. Files also filter by category ("" or "all" =
// every file).
std::vector<size_t> matchFiles(const BackupSession& s, const std::string& cat, const std::string& search);
// With withDeleted, the deleted records follow the live ones: an index at or past the live
// list's size is one of them (messageAt and the others give the record of an index).
std::vector<size_t> matchMessages(const BackupSession& s, const std::string& search, bool withDeleted = false);
std::vector<size_t> matchContacts(const BackupSession& s, const std::string& search, bool withDeleted = false);
std::vector<size_t> matchNotes(const BackupSession& s, const std::string& search, bool withDeleted = false);
std::vector<size_t> matchCalls(const BackupSession& s, const std::string& search, bool withDeleted = false);
const BackupMessage& messageAt(const BackupSession& s, size_t i);
const BackupContact& contactAt(const BackupSession& s, size_t i);
const BackupNote& noteAt(const BackupSession& s, size_t i);
const BackupCall& callAt(const BackupSession& s, size_t i);
// The window [from, to) of n matches for an offset and limit as the page sends them.
void pageWindow(size_t n, int64_t offset, int64_t limit, size_t& from, size_t& to);

}  // namespace kv
