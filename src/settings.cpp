// Korvale: applying the delayed settings.
#include "settings.h"

#include <algorithm>

#include "search.h"
#include "thread.h"
#include "tt.h"

void process_delayed_settings() {
  // The pool and the table must not change under a running search (a
  // GUI may send "isready" while one runs): everything stays pending until
  // the next occasion. A search that has ended is waited for first, so
  // that its threads' last reads of the pool come before the changes.
  if (threads_searching())
    return;

  // The options keep these in range; the bench command passes its numbers
  // on unchecked, so hold the pool to what it can be (the table size is
  // only kept positive: a size the machine cannot give is reported by
  // tt_allocate).
  delayedSettings.numThreads = std::clamp(delayedSettings.numThreads, 1, MAX_THREADS);
  delayedSettings.ttSize = std::max(delayedSettings.ttSize, 1);

  if (delayedSettings.numThreads != settings.numThreads) {
    settings.numThreads = delayedSettings.numThreads;
    threads_set_number(settings.numThreads);
  }

  if (delayedSettings.ttSize != settings.ttSize) {
    tt_free();
    settings.ttSize = delayedSettings.ttSize;
    tt_allocate(uint32_t(settings.ttSize));
  }

  if (delayedSettings.clear) {
    delayedSettings.clear = 0;
    search_clear();
  }
}
