// The process's one pool of worker threads: parallel runs of a job across several threads (the
// row scheduler's, pixels/row_scheduler.h) and background tasks (a frame read ahead, a frame
// written behind).
//
// Threads are started on demand and kept: a run of n participants makes sure n - 1 workers are
// idle, a task makes sure one is, so that neither waits behind the other; the pool only grows, to
// the largest number of workers ever busy at once.
//
// run() may be called from several threads at the same time (several effect instances rendering),
// and from inside a job or a task: the caller always takes part itself, and workers join while
// the job is still open, so a run never waits for a worker that is busy elsewhere.
//
// A thread the system refuses (a process-count limit, an address space too small for one more
// stack) is never an error: the pool goes on with the workers it has, down to none. A run is then
// shared among fewer participants (the caller alone at worst), tasks wait their turn for the
// workers there are, or with none run on their caller; results are the same, only slower. The
// first refusal is told once, through the shortfall notice; each later need of a worker asks the
// system again.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ldw {
namespace pixels {

class ThreadPool {
 public:
  // Starts a thread running `body`, or throws (std::system_error, as std::thread does when the
  // system refuses one). Tests give one that refuses; the default is std::thread.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
  // Told the first refusal, once for the pool, as one line of text without its newline; called on
  // the thread that asked for the worker, outside the pool's lock.
  using ShortfallNotice = std::function<void(const std::string& message)>;

  explicit ThreadPool(ThreadStarter starter = {}) : starter_(std::move(starter)) {}
  // Finishes the queued tasks, then joins every worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Calls job(0) on the calling thread and job(k), 1 <= k < n, on the workers that join before
  // job(0) returns, each k at most once; returns when every call made has returned. A job that
  // shares its work out dynamically (as the row scheduler does) therefore gets it all done
  // whatever number of workers joined. job must not throw.
  void run(int n, const std::function<void(int participant)>& job);

  // Runs `task` on a worker; the future holds its result or its exception. Tasks are taken in the
  // order they came, so a task may wait for tasks submitted before it, never for one submitted
  // after it (with too few workers that one would queue behind it). With no worker at all, the
  // caller runs the task before submit returns.
  template <class F>
  std::future<std::invoke_result_t<F&>> submit(F task) {
    using R = std::invoke_result_t<F&>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
    std::future<R> done = packaged->get_future();
    post([packaged] { (*packaged)(); });
    return done;
  }

  // Workers started so far.
  int workers() const;

  // Replaces the shortfall notice (none by default; the process pool's writes to standard error).
  void set_shortfall_notice(ShortfallNotice notice);

 private:
  // A run's place in the queue. Guarded by mutex_.
  struct Group {
    const std::function<void(int)>* job = nullptr;
    int wanted = 0;   // workers still to join
    int joined = 0;   // participants handed out, the caller's 0 excluded
    int running = 0;  // joined workers not yet returned
  };

  void post(std::function<void()> task);
  void worker();
  // Starts workers until idle_wanted are idle or the system refuses one; mutex_ held. On the
  // pool's first refusal, returns the notice to give once the lock is let go, else nothing.
  ShortfallNotice start_workers(int idle_wanted, std::string* message);

  const ThreadStarter starter_;  // set once, before any thread
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // work queued, or stop
  std::condition_variable done_;  // a group's worker returned
  std::deque<Group*> groups_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  int idle_ = 0;  // workers waiting for work
  bool stop_ = false;
  bool refused_ = false;  // the system has refused a thread once
  ShortfallNotice notice_;
};

// The pool of the process; every parallel loop and background task of the host, the shot library
// and the tool runs on it. Its shortfall notice writes "PROGRAM: warning: MESSAGE" to standard
// error, in one write; a front end may route it elsewhere with set_shortfall_notice.
ThreadPool& process_pool();

// `threads` when positive, else the number of cores (at least 1).
int resolve_threads(int threads);

}  // namespace pixels
}  // namespace ldw
