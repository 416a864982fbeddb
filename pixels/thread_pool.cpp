// The process's pool of worker threads.
#include "pixels/thread_pool.h"

#include <algorithm>

namespace ldw {
namespace pixels {

int resolve_threads(int threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int(cores);
}

ThreadPool& process_pool() {
#if defined(_WIN32)
  // Never destroyed on Windows: in a DLL (the OpenFX plug-in) static objects are destroyed after
  // the system has ended every other thread of an exiting process, and joining the workers then
  // never returns. The system ends them; their memory goes with the process.
  static ThreadPool* pool = new ThreadPool;
  return *pool;
#else
  static ThreadPool pool;
  return pool;
#endif
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

int ThreadPool::workers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(threads_.size());
}

void ThreadPool::start_workers(int idle_wanted) {
  while (idle_ < idle_wanted) {
    threads_.emplace_back([this] { worker(); });
    ++idle_;  // counted at once: it looks at the queue before it first waits
  }
}

void ThreadPool::worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !groups_.empty() || !tasks_.empty(); });
    // Runs first: their callers are waiting and their rows hold a frame up.
    if (!groups_.empty()) {
      Group* group = groups_.front();
      const int participant = ++group->joined;
      if (--group->wanted == 0) groups_.pop_front();
      ++group->running;
      --idle_;
      lock.unlock();
      (*group->job)(participant);
      lock.lock();
      ++idle_;
      // The group lives on its caller's stack until its running count is back to zero.
      if (--group->running == 0) done_.notify_all();
      continue;
    }
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      --idle_;
      lock.unlock();
      task();  // a packaged task: its exception goes to its future
      task = nullptr;
      lock.lock();
      ++idle_;
      continue;
    }
    if (stop_) return;  // only once the queue is empty
  }
}

void ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    // Idle workers go to queued runs first; a task gets a worker of its own beyond those.
    int wanted = int(tasks_.size());
    for (const Group* g : groups_)
      wanted += g->wanted;
    start_workers(wanted);
  }
  // All: a worker woken for the task may take a queued run first (runs go first).
  wake_.notify_all();
}

void ThreadPool::run(int n, const std::function<void(int)>& job) {
  if (n <= 1) {
    job(0);
    return;
  }
  Group group;
  group.job = &job;
  group.wanted = n - 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.push_back(&group);
    start_workers(n - 1);
  }
  wake_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // Workers that have not joined yet are not waited for: the job is done.
  const auto queued = std::find(groups_.begin(), groups_.end(), &group);
  if (queued != groups_.end()) groups_.erase(queued);
  done_.wait(lock, [&] { return group.running == 0; });
}

}  // namespace pixels
}  // namespace ldw
