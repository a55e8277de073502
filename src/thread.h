// Korvale: the pool of search threads.
//
// Every pool thread is long-lived: it owns one Position with its search
// stack, move list, root moves, history tables and evaluation caches, and
// between requests it sleeps on its own condition variable. Thread 0 is the
// main search thread. The command side moves a thread out of idle by
// storing a request in its `action` word under its `sleepLock`; the thread
// stores idle again when the work is done and signals the same condition
// variable, so that waiters on either side re-check their predicate.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "position.h"

constexpr int MAX_THREADS = 512;

// Sizes of the per-thread buffers.
constexpr int THREAD_MOVE_LIST_SIZE = 10000;  // ExtMoves
constexpr int THREAD_STACK_ENTRIES = 356;     // 246 plies + history below the root + margin

// Requests in Position::action.
enum : int32_t {
  THREAD_IDLE = 0,
  THREAD_SEARCH = 1,
  THREAD_TT_CLEAR = 2,
  THREAD_EXIT = 3,
  THREAD_RESUME = 4  // only wakes the thread; never stored
};

struct ThreadPool {
  Position *pos[MAX_THREADS];
  int32_t threadCount;
  pthread_mutex_t startLock;
  pthread_cond_t startCond;
  int32_t starting;  // 1 while a new thread sets itself up
};

extern ThreadPool Threads;

// The continuation history shared by all threads: an array of
// numCmhTables pointers of which only the first is ever allocated. The
// first thread to start creates it, emptying the pool frees it; every
// Position's `cmh` points at cmhTables[0].
extern CmhTable **cmhTables;
extern int numCmhTables;

void threads_init();
void threads_exit();
// Grows or shrinks the pool to n threads (0 empties it). Only while idle.
void threads_set_number(int n);

void thread_wake_up(Position *pos, int action);
void thread_wait_until_sleeping(Position *pos);
// Sleeps on pos's condition variable until *flag has one of the bits of mask.
void thread_wait(Position *pos, std::atomic<uint8_t> *flag, uint8_t mask = 0xFF);

// Whether the main search thread is still busy with a search (searching,
// or sleeping until "stop" or "ponderhit"). A search that has ended but
// was not yet waited for is waited for here, which returns at once, so
// that the caller may change the pool and the table afterwards.
int threads_searching();

uint64_t threads_nodes_searched();
uint64_t threads_tb_hits();

// Start routine of every pool thread; arg is the thread index.
void *thread_init(void *arg);

// Stack size given to every pool thread: room for the deepest search.
size_t thread_stack_size();
