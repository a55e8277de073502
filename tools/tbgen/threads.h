// korvale-tbgen: the writer's worker threads.
//
// POSIX threads, like the engine's (on Windows those of mingw-w64's
// statically linked winpthreads), so that both programs build with one
// threading interface everywhere. A worker that cannot be started is not
// an error: its share of the work is done by the others.
#pragma once

#include <pthread.h>

#include <functional>
#include <vector>

namespace tbgen {

// Runs work(k) for k = 0 .. count - 1, work(0) on the calling thread and
// the others on threads of their own, and returns when all have ended.
// Each work(k) must take its items from a shared counter, so that a
// worker that could not be started leaves nothing undone.
inline void run_workers(int count, const std::function<void(int)> &work) {
  struct Worker {
    const std::function<void(int)> *work;
    int k;
  };
  void *(*entry)(void *) = [](void *arg) -> void * {
    const Worker *w = static_cast<const Worker *>(arg);
    (*w->work)(w->k);
    return nullptr;
  };
  std::vector<Worker> workers(count > 1 ? count : 1);
  std::vector<pthread_t> ids(workers.size());
  std::vector<bool> started(workers.size(), false);
  for (size_t k = 1; k < workers.size(); k++) {
    workers[k] = {&work, int(k)};
    started[k] = pthread_create(&ids[k], nullptr, entry, &workers[k]) == 0;
  }
  work(0);
  for (size_t k = 1; k < workers.size(); k++)
    if (started[k]) pthread_join(ids[k], nullptr);
}

// A lock for the little state the workers share (progress counts), held
// for the life of a LockGuard.
class Mutex {
 public:
  Mutex() { pthread_mutex_init(&m_, nullptr); }
  ~Mutex() { pthread_mutex_destroy(&m_); }
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

class LockGuard {
 public:
  explicit LockGuard(Mutex &m) : m_(m) { m_.lock(); }
  ~LockGuard() { m_.unlock(); }
  LockGuard(const LockGuard &) = delete;
  LockGuard &operator=(const LockGuard &) = delete;

 private:
  Mutex &m_;
};

}  // namespace tbgen
