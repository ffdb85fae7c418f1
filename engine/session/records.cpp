// FileEntry's derived figures (pure functions of the entry's extents) and the table of shared
// texts.
#include "engine/session/records.h"

#include <mutex>
#include <unordered_map>

namespace kv {

namespace {
// Bounds on the shared texts: a damaged session file full of distinct notes must not grow the
// table without end, and long texts are seldom repeated.
constexpr size_t kSharedTexts = 4096;
constexpr size_t kSharedLen = 256;
}  // namespace

SharedText::Box* SharedText::share(std::string_view s) {
  // The table holds one reference to each of its texts, so they are never freed; it is never
  // destroyed either, since entries may outlive other statics.
  static std::mutex mu;
  static auto* table = new std::unordered_map<std::string_view, Box*>();
  if (s.size() <= kSharedLen) {
    std::lock_guard lk(mu);
    if (auto it = table->find(s); it != table->end()) {
      it->second->refs.fetch_add(1, std::memory_order_relaxed);
      return it->second;
    }
    if (table->size() < kSharedTexts) {
      Box* b = new Box{{2}, std::string(s)};
      table->emplace(b->s, b);
      return b;
    }
  }
  return new Box{{1}, std::string(s)};
}

SharedText& SharedText::assign(std::string_view s) {
  Box* b = s.empty() ? nullptr : share(s);  // before releasing: s may be this very text
  release();
  p_ = b;
  return *this;
}

int64_t FileEntry::Start() const {
  for (auto& r : Runs)
    if (r.Off >= 0) return r.Off;
  return -1;
}

int FileEntry::Frags() const {
  int n = 0;
  int64_t end = -1;
  for (auto& r : Runs) {
    if (r.Off < 0) continue;
    if (r.Off != end) ++n;
    end = r.Off + r.Len;
  }
  return n;
}

}  // namespace kv
