// libFuzzer entry point of one target; KV_FUZZ_NAME names it.
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kvfuzz::Entry& f = kvfuzz::registry().at(KV_FUZZ_NAME).entry;
  f(data, size);
  return 0;
}
