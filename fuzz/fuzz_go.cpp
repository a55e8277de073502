// libFuzzer entry point of the go target; the body lives in harness.h.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return korvale_fuzz::go_one(data, size);
}
