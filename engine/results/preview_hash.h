// The preview fingerprint: the SHA-256 of the bytes a preview showed, kept per found file so
// that a later save which writes different bytes can call its copy doubtful. Fingerprints live
// in the session (previewHash) and are read and written under its lock; hashing happens before
// the lock is taken.
#pragma once
#include <cstdint>
#include <optional>

#include "engine/base/bytes.h"
#include "engine/base/sha256.h"
#include "engine/session/session.h"

namespace kv {

// Remembers the SHA-256 of data as f's preview fingerprint when data is f's whole content and
// f is the entry the session holds under its ID. Takes the session lock exclusively.
void RememberPreview(Session& s, const FileEntry& f, Bytes data);

// The fingerprint remembered for the file with this ID, if any. Takes the session lock shared.
std::optional<Digest256> PreviewHash(Session& s, int32_t id);

}  // namespace kv
