// The page's phone-backup functions and the two local routes that serve a backed-up file's
// bytes and thumbnails. The application holds one open backup: opening another replaces it
// (under the backup mutex) and empties the thumbnail cache. Every function takes the open
// backup under the mutex and then reads it without a lock; an open backup never changes.
// Arguments and answers are the page's JSON, so the binding table only forwards them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/backup/backup.h"
#include "engine/base/errors.h"

namespace kv {

// The open backup (null when none), and replacing it; replacing empties the thumbnail cache.
std::shared_ptr<const BackupSession> openBackup();
void setOpenBackup(std::shared_ptr<const BackupSession> s);

// "itunesRoots"() -> list of folders.
nlohmann::json itunesRoots();
// "itunesDiscover"(folders) -> list of BackupDevice; folders is a JSON list of strings (or null).
nlohmann::json itunesDiscover(const nlohmann::json& folders);
// "itunesOpen"(folder) -> BackupSummary; the previous backup stays open on failure. The deleted
// records are recovered too, for the page's "show deleted" filter.
engErr itunesOpen(const std::string& folder, nlohmann::json& summary);
// "itunesSummary"() -> BackupSummary, or null when no backup is open.
nlohmann::json itunesSummary();

// The list bindings: {"total": n, "rows": [...]} over the open backup (total 0 without one).
// With deleted, the record lists also hold the deleted records, after the live ones, and every
// row carries "deleted".
nlohmann::json itunesFiles(const std::string& cat, const std::string& search, int64_t offset, int64_t limit);
nlohmann::json itunesMessages(const std::string& search, int64_t offset, int64_t limit, bool deleted = false);
nlohmann::json itunesContacts(const std::string& search, int64_t offset, int64_t limit, bool deleted = false);
nlohmann::json itunesNotes(const std::string& search, int64_t offset, int64_t limit, bool deleted = false);
nlohmann::json itunesCalls(const std::string& search, int64_t offset, int64_t limit, bool deleted = false);

// "itunesPreviewFile"(id) -> the preview answer; token is the local server's, for the URL.
engErr itunesPreviewFile(int64_t id, const std::string& token, nlohmann::json& out);
// "itunesExport"(dest, opts) -> BackupExportResult; opts holds fileIds, the four flags and
// exportDeleted.
engErr itunesExport(const std::string& dest, const nlohmann::json& opts, nlohmann::json& out);

// The answer of a local route, independent of the web server: either body bytes, or a file
// for the server to stream with its standard range and conditional handling.
struct RouteReply {
  int status = 200;
  std::string contentType;  // "" when the server should not set one
  std::string body;         // the bytes, or the plain-text error message
  std::string filePath;     // set: stream this file (Content-Type from contentType)
  std::string fileName;     // the name the file is served under
  std::string cacheControl = "no-store";
};
// "/backup-file/<id>" and "/backup-thumb/<id>": path is the request path (the id is its last
// component), token the query parameter "t", serverToken the server's own.
RouteReply backupFileRoute(std::string_view path, std::string_view token, std::string_view serverToken);
RouteReply backupThumbRoute(std::string_view path, std::string_view token, std::string_view serverToken);

// Makes the JPEG thumbnail (longest side 240, quality 80) of the image file at path; false when
// it is not a decodable image. Supplied by the preview layer, which owns the image decoders;
// without one every thumbnail answers 415.
using BackupThumbMaker = std::function<bool(const std::string& path, std::string& jpeg)>;
void setBackupThumbMaker(BackupThumbMaker m);

}  // namespace kv
