// libFuzzer entry point of the position target; the body lives in harness.h.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return korvale_fuzz::position_one(data, size);
}
