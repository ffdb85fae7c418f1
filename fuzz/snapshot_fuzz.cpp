// Scan-session files. Input that is not already gzip is compressed first, so that mutations
// reach the JSON reader instead of dying in the gzip checksum.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/results/query.h"
#include "engine/results/snapshot.h"
#include "fuzz/fuzz.h"

namespace {

std::vector<uint8_t> gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, uLong(size)) + 64);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

KV_FUZZ_TARGET(snapshot) {
  std::vector<uint8_t> file;
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) file.assign(data, data + size);
  else file = gzip(data, size);
  int fd = memfd_create("kv2scan", 0);
  if (fd < 0) return;
  if (write(fd, file.data(), file.size()) != ssize_t(file.size())) {
    close(fd);
    return;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  kv::ScanSnapshot snap;
  if (!kv::ImportSnapshot(path, snap)) {
    auto s = kv::NewSessionFromSnapshot(nullptr, snap);
    if (s) {
      s->ensureTree(true);
      s->Summary();
    }
  }
  close(fd);
}
