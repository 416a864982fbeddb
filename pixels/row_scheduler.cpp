// The row scheduler.
#include "pixels/row_scheduler.h"

#include <algorithm>
#include <atomic>

#include "pixels/thread_pool.h"

namespace ldw {
namespace pixels {

int run_rows(ThreadPool& pool, int threads, int top, int bottom,
             const std::function<int(int y)>& row_fn, const ParticipantHook* hook) {
  if (bottom <= top) return 0;
  const int rows = bottom - top;
  threads = std::max(1, std::min(threads, rows));
  // Rows are handed out one at a time: a 4K row is a quarter of a millisecond of work, against
  // one atomic increment, and the last rows end within a row of each other even when rows differ
  // in cost (the inverse map is dearer far from the centre) or a thread loses its core for a while
  // (with bands of rows / (8 threads) a preempted band held the frame up by milliseconds).
  //
  // The counter every thread increments and the error flag every thread reads at each row, on
  // lines of their own. Both are relaxed: the rows' results reach the caller through the pool's
  // completion handshake, and the flag only has to be seen eventually.
  struct alignas(64) Counter {
    std::atomic<int> value;
  };
  Counter next_row{{top}};
  Counter first_error_flag{{0}};
  std::atomic<int>& next = next_row.value;
  // The first error wins: 0 until a participant stores its code with compare_exchange.
  std::atomic<int>& first_error = first_error_flag.value;
  const std::function<void()> rows_of_one = [&] {
    for (;;) {
      if (first_error.load(std::memory_order_relaxed) != 0) return;
      const int y = next.fetch_add(1, std::memory_order_relaxed);
      if (y >= bottom) return;
      const int err = row_fn(y);
      if (err != 0) {
        int expected = 0;
        first_error.compare_exchange_strong(expected, err, std::memory_order_relaxed);
        return;
      }
    }
  };
  if (hook != nullptr)
    pool.run(threads, [&](int participant) { (*hook)(participant, rows_of_one); });
  else
    pool.run(threads, [&](int) { rows_of_one(); });
  return first_error.load(std::memory_order_relaxed);
}

}  // namespace pixels
}  // namespace ldw
