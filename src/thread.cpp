// Korvale: the thread pool: creation and removal of threads, the idle loop
// and the requests that move a thread out of it.
#include "thread.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "material.h"
#include "misc.h"
#include "pawns.h"
#include "protocol.h"
#include "search.h"
#include "tt.h"

ThreadPool Threads;
CmhTable **cmhTables;
int numCmhTables;

namespace {

// The deepest search recurses 246 plies, each alpha-beta frame at a PV node
// holding a line of 247 moves besides its move lists and locals, with the
// quiescence search and the evaluation below the last one. The largest
// frames measure about 2 KiB per ply in an optimised build; 8 KiB per ply
// leaves a wide margin (2 MiB a thread, so even 512 threads fit a 32-bit
// address space). Sanitizer builds pad every frame, so they get four times
// as much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t STACK_SANITIZER_FACTOR = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t STACK_SANITIZER_FACTOR = 4;
#else
constexpr size_t STACK_SANITIZER_FACTOR = 1;
#endif
#else
constexpr size_t STACK_SANITIZER_FACTOR = 1;
#endif
constexpr size_t STACK_BYTES_PER_PLY = 8 * 1024;
constexpr size_t THREAD_STACK_BYTES = (MAX_PLY + 10) * STACK_BYTES_PER_PLY * STACK_SANITIZER_FACTOR;

// Releases a thread's Position and tables (any of them may be missing).
void free_thread_tables(Position *pos) {
  free(pos->pawnTable);
  free(pos->materialTable);
  free(pos->counterMoveTable);
  free(pos->fromToHistory);
  free(pos->captureStats);
  free(pos->rootMoves);
  free(pos->stack);
  free(pos->moveList);
  pos->~Position();
  free(pos);
}

// The continuation history shared by all threads, created by the first
// thread that starts. Its sentinel sub-table scores -1 everywhere.
bool create_cmh_tables() {
  if (numCmhTables <= 0) {
    CmhTable **tables = static_cast<CmhTable **>(realloc(cmhTables, 16 * sizeof(CmhTable *)));
    if (!tables)
      return false;
    cmhTables = tables;
    for (int i = 0; i < 16; i++)
      cmhTables[i] = nullptr;
    numCmhTables = 16;
  }
  if (!cmhTables[0]) {
    // Aligned to cache lines, so that the row of one piece (64 entries,
    // 128 bytes) spans two lines and not three.
    cmhTables[0] = static_cast<CmhTable *>(aligned_malloc(64, sizeof(CmhTable)));
    if (!cmhTables[0])
      return false;
    memset(static_cast<void *>(cmhTables[0]), 0, sizeof(CmhTable));
    memset(&(*cmhTables[0])[0][0], 0xFF, sizeof(PieceToTable));
  }
  return true;
}

// Allocates the Position of thread idx with all its tables, zero-filled;
// NULL when memory runs out.
Position *create_thread_position(int idx) {
  if (!create_cmh_tables())
    return nullptr;

  void *mem = calloc(1, sizeof(Position));
  if (!mem)
    return nullptr;
  Position *pos = new (mem) Position{};

  pos->pawnTable = static_cast<PawnHashEntry *>(calloc(PAWN_TABLE_SIZE, sizeof(PawnHashEntry)));
  pos->materialTable = static_cast<MaterialHashEntry *>(calloc(MATERIAL_TABLE_SIZE, sizeof(MaterialHashEntry)));
  pos->counterMoveTable = static_cast<Move(*)[64]>(calloc(1, sizeof(CounterMoveStat)));
  pos->fromToHistory = static_cast<int16_t(*)[4096]>(calloc(1, sizeof(FromToStat)));
  pos->captureStats = static_cast<int16_t(*)[64][8]>(calloc(1, sizeof(CaptureStat)));
  pos->rootMoves = static_cast<RootMoves *>(calloc(1, sizeof(RootMoves)));
  pos->stack = static_cast<StackEntry *>(calloc(THREAD_STACK_ENTRIES, sizeof(StackEntry)));
  pos->moveList = static_cast<ExtMove *>(calloc(THREAD_MOVE_LIST_SIZE, sizeof(ExtMove)));
  if (!pos->pawnTable || !pos->materialTable || !pos->counterMoveTable || !pos->fromToHistory ||
      !pos->captureStats || !pos->rootMoves || !pos->stack || !pos->moveList) {
    free_thread_tables(pos);
    return nullptr;
  }

  pos->cmh = *cmhTables[0];
  pos->threadIndex = idx;
  pos->pollReset.store(0, std::memory_order_relaxed);
  pos->pollCountdown = 0;
  pos->maxPlyReached = 0;
  pthread_mutex_init(&pos->sleepLock, nullptr);
  pthread_cond_init(&pos->sleepCond, nullptr);
  return pos;
}

// Starts pool thread idx and waits until it has set itself up. Returns
// false, leaving the pool as it was, when the thread or its memory cannot
// be had.
bool create_thread(int idx) {
  Threads.starting = 1;
  Threads.threadCount = idx + 1;
  Threads.pos[idx] = nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, thread_stack_size());

  pthread_t handle;
  pthread_mutex_lock(&Threads.startLock);
  int rc = pthread_create(&handle, &attr, thread_init, reinterpret_cast<void *>(intptr_t(idx)));
  if (rc == 0)
    while (Threads.starting)
      pthread_cond_wait(&Threads.startCond, &Threads.startLock);
  pthread_mutex_unlock(&Threads.startLock);
  pthread_attr_destroy(&attr);

  if (rc == 0 && Threads.pos[idx]) {
    Threads.pos[idx]->nativeThread = handle;
    return true;
  }
  if (rc == 0)
    pthread_join(handle, nullptr);  // it ran out of memory and has ended
  Threads.threadCount = idx;
  return false;
}

}  // namespace

size_t thread_stack_size() {
  size_t size = THREAD_STACK_BYTES;
#if defined(PTHREAD_STACK_MIN)
  if (size < size_t(PTHREAD_STACK_MIN))
    size = size_t(PTHREAD_STACK_MIN);
#endif
  return size;
}

void *thread_init(void *arg) {
  int idx = int(reinterpret_cast<intptr_t>(arg));
  Position *pos = create_thread_position(idx);

  // Hand the new Position to the pool and let the creator go on.
  pthread_mutex_lock(&Threads.startLock);
  Threads.pos[idx] = pos;
  Threads.starting = 0;
  pthread_cond_signal(&Threads.startCond);
  pthread_mutex_unlock(&Threads.startLock);
  if (!pos)
    return nullptr;

  for (;;) {
    // Idle: tell anyone waiting for this thread that it sleeps, then sleep
    // until a request arrives.
    pthread_mutex_lock(&pos->sleepLock);
    while (pos->action.load(std::memory_order_acquire) == THREAD_IDLE) {
      pthread_cond_broadcast(&pos->sleepCond);
      pthread_cond_wait(&pos->sleepCond, &pos->sleepLock);
    }
    pthread_mutex_unlock(&pos->sleepLock);

    int32_t action = pos->action.load(std::memory_order_acquire);
    if (action == THREAD_EXIT)
      return nullptr;
    if (action == THREAD_TT_CLEAR)
      tt_clear_worker(idx);
    else if (idx == 0)
      mainthread_search();
    else
      thread_search(pos);

    // The work is done: the release publishes it to whoever waits for idle;
    // the signal follows at the top of the loop.
    pos->action.store(THREAD_IDLE, std::memory_order_release);
  }
}

void threads_init() {
  pthread_mutex_init(&Threads.startLock, nullptr);
  pthread_cond_init(&Threads.startCond, nullptr);
  Threads.threadCount = 1;
  if (!create_thread(0)) {
    fprintf(stderr, "Failed to start the main search thread.\n");
    exit(EXIT_FAILURE);
  }
}

void threads_set_number(int n) {
  while (Threads.threadCount < n)
    if (!create_thread(Threads.threadCount)) {
      fprintf(stderr, "Could not start search thread %d; %d threads will search.\n", Threads.threadCount + 1,
              Threads.threadCount);
      break;
    }

  // Remove threads from the highest index down, so thread 0 goes last.
  while (n < Threads.threadCount) {
    Threads.threadCount--;
    Position *pos = Threads.pos[Threads.threadCount];
    pthread_mutex_lock(&pos->sleepLock);
    pos->action.store(THREAD_EXIT, std::memory_order_release);
    pthread_cond_broadcast(&pos->sleepCond);
    pthread_mutex_unlock(&pos->sleepLock);
    pthread_join(pos->nativeThread, nullptr);
    pthread_cond_destroy(&pos->sleepCond);
    pthread_mutex_destroy(&pos->sleepLock);
    free_thread_tables(pos);
    Threads.pos[Threads.threadCount] = nullptr;
  }

  if (n == 0) {
    if (cmhTables)
      for (int i = 0; i < numCmhTables; i++)
        aligned_free(cmhTables[i]);
    free(cmhTables);
    cmhTables = nullptr;
    numCmhTables = 0;
    Signals.searching = 0;
  }
}

void threads_exit() {
  threads_set_number(0);
  pthread_cond_destroy(&Threads.startCond);
  pthread_mutex_destroy(&Threads.startLock);
}

// Stores a request (THREAD_RESUME stores nothing: it only wakes a thread
// that sleeps in thread_wait) and signals the thread.
void thread_wake_up(Position *pos, int action) {
  pthread_mutex_lock(&pos->sleepLock);
  if (action != THREAD_RESUME)
    pos->action.store(action, std::memory_order_release);
  pthread_cond_broadcast(&pos->sleepCond);
  pthread_mutex_unlock(&pos->sleepLock);
}

void thread_wait_until_sleeping(Position *pos) {
  pthread_mutex_lock(&pos->sleepLock);
  while (pos->action.load(std::memory_order_acquire) != THREAD_IDLE)
    pthread_cond_wait(&pos->sleepCond, &pos->sleepLock);
  pthread_mutex_unlock(&pos->sleepLock);
  if (pos->threadIndex == 0)
    Signals.searching = 0;
}

void thread_wait(Position *pos, std::atomic<uint8_t> *flag, uint8_t mask) {
  pthread_mutex_lock(&pos->sleepLock);
  while (!(flag->load(std::memory_order_seq_cst) & mask))
    pthread_cond_wait(&pos->sleepCond, &pos->sleepLock);
  pthread_mutex_unlock(&pos->sleepLock);
}

int threads_searching() {
  if (!Signals.searching)
    return 0;
  Position *main = Threads.pos[0];
  if (main->action.load(std::memory_order_acquire) != THREAD_IDLE)
    return 1;
  // Idle already, and only this thread could wake it again.
  thread_wait_until_sleeping(main);
  return 0;
}

// Other threads' counters are read while they count: a slightly stale sum
// is all the callers need.
uint64_t threads_nodes_searched() {
  uint64_t nodes = 0;
  for (int i = 0; i < Threads.threadCount; i++)
    nodes += Threads.pos[i]->nodeCount.load(std::memory_order_relaxed);
  return nodes;
}

uint64_t threads_tb_hits() {
  uint64_t hits = 0;
  for (int i = 0; i < Threads.threadCount; i++)
    hits += Threads.pos[i]->tbHitCount.load(std::memory_order_relaxed);
  return hits;
}
