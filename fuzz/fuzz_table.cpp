// libFuzzer entry point of the table target; the body lives in harness.h.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return korvale_fuzz::table_one(data, size);
}
