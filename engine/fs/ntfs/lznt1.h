// NTFS compressed data: files stored in compression units of Comp bytes, each unit plain,
// LZNT1-compressed or wholly sparse. streamComp turns a file's runs back into its bytes.
// Memory: one unit (at most kMaxCompUnit) plus its packed bytes; no locks.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/io/disk.h"
#include "engine/session/records.h"
#include "engine/io/sink.h"

namespace kv {

// Largest compression unit accepted for streaming. Real volumes use 16 clusters of at most
// 4 KiB (64 KiB units); 1 MiB leaves room for larger clusters while a hostile unit size in a
// damaged record cannot make us allocate without bound.
constexpr int64_t kMaxCompUnit = int64_t(1) << 20;
constexpr int64_t kMinCompUnit = 512;

// Writes the decompressed bytes of f (Comp > 0) to w in order. Returns the sink's error as soon
// as it gives one, "unexpected EOF" when the runs end before the file or reach past the disk,
// "중지됨" (translated) once stop is set (tested between units). Damaged compressed data never
// fails: the damaged part of its unit reads as zeros.
engErr streamComp(Disk& d, const std::atomic<bool>& stop, const FileEntry& f, Sink& w);

// Decompresses LZNT1 chunks from in into out, which the caller has zeroed; output beyond out's
// end is dropped. Returns the end of the output produced.
size_t lznt1(Bytes in, std::span<uint8_t> out);

}  // namespace kv
