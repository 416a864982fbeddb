// The process's pool of worker threads.
#include "pixels/thread_pool.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>

#if defined(__GLIBC__)
#include <errno.h>  // program_invocation_short_name
#endif

namespace ldw {
namespace pixels {

int resolve_threads(int threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int(cores);
}

namespace {

// A notice that throws is not let through: in run() the caller's group is queued.
void tell(const ThreadPool::ShortfallNotice& notice, const std::string& message) noexcept {
  if (!notice) return;
  try {
    notice(message);
  } catch (...) {
  }
}

}  // namespace

ThreadPool& process_pool() {
#if defined(_WIN32)
  // Never destroyed on Windows: in a DLL (the OpenFX plug-in) static objects are destroyed after
  // the system has ended every other thread of an exiting process, and joining the workers then
  // never returns. The system ends them; their memory goes with the process.
  static ThreadPool* pool = new ThreadPool;
  return *pool;
#else
  static ThreadPool pool;
  static const bool noticed = [] {
    pool.set_shortfall_notice([](const std::string& message) {
      std::string line;
#if defined(__GLIBC__)
      line = std::string(program_invocation_short_name) + ": ";
#endif
      line += "warning: " + message + "\n";
      // std::cerr: the stream of the descriptor, which a program that reassigns the C library's
      // `stderr` to silence a library still has. One insertion, so one line whole.
      std::cerr << line << std::flush;
    });
    return true;
  }();
  (void)noticed;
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

void ThreadPool::set_shortfall_notice(ShortfallNotice notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  notice_ = std::move(notice);
}

ThreadPool::ShortfallNotice ThreadPool::start_workers(int idle_wanted, std::string* message) {
  while (idle_ < idle_wanted) {
    try {
      // Room first: a started thread that found none would be destroyed joinable.
      if (threads_.size() == threads_.capacity()) threads_.reserve(2 * threads_.size() + 4);
      std::function<void()> body = [this] { worker(); };
      threads_.push_back(starter_ ? starter_(std::move(body)) : std::thread(std::move(body)));
    } catch (const std::exception& e) {
      if (refused_) return {};
      refused_ = true;
      const int started = int(threads_.size());
      *message = "the system refused a new thread (" + std::string(e.what()) +
                 "); the work goes on, slower, on " +
                 (started == 0 ? std::string("the calling thread alone")
                               : std::to_string(started) + " worker thread" +
                                     (started == 1 ? "" : "s") + " and the calling thread");
      return notice_;
    }
    ++idle_;  // counted at once: it looks at the queue before it first waits
  }
  return {};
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
  ShortfallNotice notice;
  std::string message;
  bool here = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    // Idle workers go to queued runs first; a task gets a worker of its own beyond those.
    int wanted = int(tasks_.size());
    for (const Group* g : groups_)
      wanted += g->wanted;
    notice = start_workers(wanted, &message);
    // With no worker at all the caller runs it now. Otherwise the workers there are take the queue
    // in order: a task waits only for tasks queued before it, so the first is never held up.
    if (threads_.empty()) {
      task = std::move(tasks_.back());
      tasks_.pop_back();
      here = true;
    }
  }
  tell(notice, message);
  if (here) {
    task();  // a packaged task: its exception goes to its future
    return;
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
  ShortfallNotice notice;
  std::string message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued before any worker is asked for: once queued, the group is taken out again only below,
    // after job(0), whatever the system gave.
    groups_.push_back(&group);
    notice = start_workers(n - 1, &message);
  }
  tell(notice, message);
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
