// Preview fingerprints: see preview_hash.h.
#include "engine/results/preview_hash.h"

#include <mutex>
#include <shared_mutex>

namespace kv {

void RememberPreview(Session& s, const FileEntry& f, Bytes data) {
  // Data shorter or longer than Size records nothing.
  if (int64_t(data.size()) != f.Size) return;
  Digest256 d = SHA256Of(data);
  std::unique_lock lk(s.mu);
  const auto& list = s.hasByID ? s.byID : s.Files;
  // Under the lock, nothing is recorded unless the list slot at f.ID still holds this very entry.
  if (f.ID < 0 || size_t(f.ID) >= list.size() || list[size_t(f.ID)].get() != &f) return;
  s.previewHash[f.ID] = d;
}

std::optional<Digest256> PreviewHash(Session& s, int32_t id) {
  std::shared_lock lk(s.mu);
  auto it = s.previewHash.find(id);
  if (it == s.previewHash.end()) return std::nullopt;
  return it->second;
}

}  // namespace kv
