// The process pool in a process of its own, for thread_limit_test.cpp to start under a
// process-count limit of TASKS (its argument): runs visit every row once, tasks give their results
// (a chain of tasks each waiting for the one before included), and the pool has no more workers
// than the limit leaves. Exits 0 when all holds, else the number of the first check that failed.
#include <atomic>
#include <cstdlib>
#include <future>
#include <vector>

#include "pixels/row_scheduler.h"
#include "pixels/thread_pool.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int tasks = std::atoi(argv[1]);
  ldw::pixels::ThreadPool& pool = ldw::pixels::process_pool();
  std::vector<std::atomic<int>> count(3000);
  for (int pass = 0; pass < 3; ++pass)
    if (ldw::pixels::run_rows(pool, 8, 0, 3000, [&](int y) {
          count[std::size_t(y)].fetch_add(1);
          return 0;
        }) != 0)
      return 10;
  for (auto& c : count)
    if (c.load() != 3) return 11;
  std::vector<std::future<int>> values;
  for (int i = 0; i < 20; ++i)
    values.push_back(pool.submit([i] { return i * 3; }));
  for (int i = 0; i < 20; ++i)
    if (values[std::size_t(i)].get() != i * 3) return 12;
  // Each task waiting for the one before, as a frame's write waits for the frame before.
  std::shared_future<int> last;
  for (int i = 0; i < 20; ++i) {
    std::shared_future<int> before = last;
    last = pool.submit([i, before] { return before.valid() ? before.get() + i : i; }).share();
  }
  if (last.get() != 19 * 20 / 2) return 13;
  if (pool.workers() > tasks - 1) return 14;
  return 0;
}
