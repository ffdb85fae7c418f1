// What a volume reader may do to the scan it works for: hand over files, log, report
// its phase and progress, record facts about the volume, and honour pause and stop. Readers see
// only this, never the session behind it, so they can run alone over a disk in a test.
//
// Invariants a reader relies on: every call may be made from the scanning thread at any time
// and takes whatever lock it needs itself, so a reader never holds a lock while calling; add()
// may drop an entry (filters such as "deleted files only" or the chosen categories live behind
// it) and may read the disk (a desktop.ini is parsed for folder aliases); waitIfPaused() blocks
// while the scan is paused and returns true once it is stopped, after which the reader should
// return what it has.
#pragma once
#include <cstdint>
#include <string>

#include "engine/session/records.h"

namespace kv {

class ScanSink {
 public:
  virtual ~ScanSink() = default;

  // Takes a found file; fills its extension and category when empty.
  virtual void add(FilePtr e) = 0;
  // One line of the scan log; Korean texts are translated by the caller (L/Lf).
  virtual void logLine(const std::string& msg) = 0;
  // Starts a phase (a Korean key, translated when shown) of `total` steps, 0 = unknown.
  virtual void setPhase(const std::string& name, int64_t total) = 0;
  // Steps of the current phase done so far.
  virtual void setDone(int64_t n) = 0;
  // Whether the current phase counts bytes rather than items.
  virtual void setBytes(bool b) = 0;
  // A fact about the volume shown with the results ("파일시스템" → "NTFS"); both Korean keys,
  // translated when shown. A later value for the same key replaces the earlier one.
  virtual void setVolFact(const std::string& key, const std::string& value) = 0;
  // Blocks while paused; true when the scan has been stopped.
  virtual bool waitIfPaused() = 0;
  // True once a stop was requested; never blocks.
  virtual bool stopRequested() const = 0;
};

}  // namespace kv
