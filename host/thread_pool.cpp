// The worker pool and the row-splitting loop of every iteration.
#include <algorithm>

#include "host/internal.h"

namespace ldw_host {

int resolve_threads(int threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int(cores);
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

void ThreadPool::worker(int index) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || (generation_ != seen && index < active_); });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(index);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--remaining_ == 0) done_.notify_one();
    }
  }
}

void ThreadPool::run(int n, const std::function<void(int)>& job) {
  if (n <= 1) {
    job(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (int(threads_.size()) < n - 1) {
      const int index = int(threads_.size()) + 1;
      threads_.emplace_back([this, index] { worker(index); });
    }
    job_ = &job;
    active_ = n;
    remaining_ = n - 1;
    ++generation_;
  }
  wake_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return remaining_ == 0; });
  job_ = nullptr;
  active_ = 0;
}

namespace {

PF_Err error_of_current_exception() {
  try {
    throw;
  } catch (const int& code) {
    return code != 0 ? PF_Err(code) : PF_Err(PF_Err_INTERNAL_STRUCT_DAMAGED);
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace

PF_Err run_rows(EffectInstance::State* state, int threads, int top, int bottom,
                const std::function<PF_Err(int y, const std::atomic<int>& stop)>& row_fn,
                ThreadPool* pool) {
  if (bottom <= top) return PF_Err_NONE;
  const int rows = bottom - top;
  threads = std::max(1, std::min(threads, rows));
  // Rows are handed out one at a time: a 4K row is a quarter of a millisecond of work, against
  // one atomic increment, and the last rows end within a row of each other even when rows differ
  // in cost (the inverse map is dearer far from the centre) or a thread loses its core for a while
  // (with bands of rows / (8 threads) a preempted band held the frame up by milliseconds).
  const int band = 1;
  // The counter every thread increments and the error flag every thread reads at each row, on
  // lines of their own.
  struct alignas(64) Counter {
    std::atomic<int> value;
  };
  Counter next_row{{top}};
  std::atomic<int>& next = next_row.value;
  // The first error wins: 0 until a participant stores its code with compare_exchange.
  Counter first_error_flag{{0}};
  std::atomic<int>& first_error = first_error_flag.value;
  const auto job = [&](int participant) {
    SuiteCounters* counters = nullptr;
    if (state != nullptr) counters = &state->counters[std::size_t(participant)];
    ContextScope scope(state, counters);
    for (;;) {
      if (first_error.load(std::memory_order_relaxed) != 0) return;
      const int start = next.fetch_add(band, std::memory_order_relaxed);
      if (start >= bottom) return;
      const int end = std::min(bottom, start + band);
      for (int y = start; y < end; ++y) {
        PF_Err err = PF_Err_NONE;
        try {
          err = row_fn(y, first_error);
        } catch (...) {
          err = error_of_current_exception();
        }
        if (err != PF_Err_NONE) {
          int expected = 0;
          first_error.compare_exchange_strong(expected, err, std::memory_order_relaxed);
          return;
        }
      }
    }
  };
  if (state != nullptr) {
    if (state->counters.size() < std::size_t(threads)) {
      // Growing moves the slots: only between iterations, on the command thread, whose own slot
      // is then rebound.
      state->counters.resize(std::size_t(threads));
      thread_context().counters = &state->counters[0];
    }
    state->pool.run(threads, job);
  } else if (pool != nullptr) {
    pool->run(threads, job);
  } else {
    ThreadPool local;
    local.run(threads, job);
  }
  return first_error.load(std::memory_order_relaxed);
}

}  // namespace ldw_host
