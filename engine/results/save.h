// The recovery save: writes chosen found files into a new folder, checks each copy as far as
// it can without opening it in an application (short data, header signature, the preview's
// fingerprint, the container structure of movies, unreadable sectors met while reading) and
// writes a CSV list that tells, file by file, where it was, where it went and how good the
// copy is. A copy is counted saved, partial (saved with a doubt) or failed, never better than
// what was actually written.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/session/session.h"

namespace kv {

struct SaveOpts {
  bool KeepDirs = false;  // recreate the found folders; otherwise one folder per category
  bool SetTime = false;   // give each copy its found modification time
};

struct SaveResult {
  int64_t CurrentBytes = 0;
  int64_t CurrentSize = 0;
  bool Stopped = false;
  std::string Dest;
  int Total = 0;
  int Done = 0;
  int OK = 0;
  int Partial = 0;
  int Fail = 0;
  int64_t Bytes = 0;
  std::array<int, kCats> ByCat{};
  std::array<int64_t, kCats> BySize{};
  std::string Cur;
  std::vector<std::string> Errors;  // "name: error" for the first kMaxSaveErrors failures
  double Secs = 0;
  // Path of the CSV list, empty when it could not be created (not part of the page's record).
  std::string List;
  // Why the list could not be written in full (a full disk, a write error), "" when it was.
  std::string ListError;
};

constexpr size_t kMaxSaveErrors = 50;

using SaveUpdate = std::function<void(const SaveResult&)>;

// Saves files, in order, into dest (created with its parents). update, when set, receives a
// copy of the result at most every 250 ms and once at the end. stop is read before every file
// and on every write: the file being written when it is set fails and its copy is removed.
void Save(Session& s, const std::vector<FilePtr>& files, const std::string& dest, bool keepDirs, bool setTime,
          SaveResult& res, const std::atomic<bool>& stop, const SaveUpdate& update);

}  // namespace kv
