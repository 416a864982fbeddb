// The process pool and the row scheduler: every row once, the first error, participants and their
// hook, runs from several threads and from inside a run, background tasks beside runs, and the
// pool's work when the system refuses it threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pixels/row_scheduler.h"
#include "pixels/thread_pool.h"

namespace {

using ldw::pixels::ParticipantHook;
using ldw::pixels::run_rows;
using ldw::pixels::ThreadPool;

// How often each row of [0, rows) was visited by one run.
std::vector<int> visits(ThreadPool& pool, int threads, int rows) {
  std::vector<std::atomic<int>> count(static_cast<std::size_t>(rows));
  EXPECT_EQ(run_rows(pool, threads, 0, rows,
                     [&](int y) {
                       count[std::size_t(y)].fetch_add(1);
                       return 0;
                     }),
            0);
  std::vector<int> out;
  for (auto& c : count)
    out.push_back(c.load());
  return out;
}

TEST(RowScheduler, EveryRowOnceWhateverTheThreadsAndTheRange) {
  ThreadPool pool;
  for (int threads : {1, 2, 7, 64})
    for (int rows : {1, 3, 100})
      EXPECT_EQ(visits(pool, threads, rows), std::vector<int>(std::size_t(rows), 1))
          << threads << " threads, " << rows << " rows";
  int called = 0;
  EXPECT_EQ(run_rows(pool, 4, 5, 5, [&](int) { return ++called; }), 0) << "an empty range";
  EXPECT_EQ(called, 0);
  // A range that does not start at 0.
  std::vector<std::atomic<int>> seen(10);
  run_rows(pool, 3, 4, 10, [&](int y) {
    seen[std::size_t(y)].fetch_add(1);
    return 0;
  });
  for (int y = 0; y < 10; ++y)
    EXPECT_EQ(seen[std::size_t(y)].load(), y >= 4 ? 1 : 0) << y;
}

TEST(RowScheduler, TheFirstErrorIsReturnedAndStopsTheRows) {
  ThreadPool pool;
  // One thread takes the rows in order: nothing after the failing row runs.
  std::vector<int> order;
  EXPECT_EQ(run_rows(pool, 1, 0, 10,
                     [&](int y) {
                       order.push_back(y);
                       return y == 3 ? 7 : 0;
                     }),
            7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  // On many threads every row fails with its own code; the result is one of them, and rows stop
  // being handed out once the flag is seen (at most one more row a participant).
  std::atomic<int> ran{0};
  const int err = run_rows(pool, 8, 0, 10000, [&](int y) {
    ran.fetch_add(1);
    return 100 + y;
  });
  EXPECT_GE(err, 100);
  EXPECT_LT(err, 100 + 10000);
  EXPECT_LE(ran.load(), 2 * 8);
}

TEST(RowScheduler, TheHookWrapsEachParticipantOnceOnItsOwnThread) {
  ThreadPool pool;
  thread_local int marked = -1;
  std::mutex m;
  std::set<int> participants;
  std::set<std::thread::id> threads;
  const ParticipantHook hook = [&](int participant, const std::function<void()>& rows) {
    {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_TRUE(participants.insert(participant).second) << "participant " << participant;
      threads.insert(std::this_thread::get_id());
    }
    marked = participant;
    rows();
    marked = -1;
  };
  std::atomic<int> unmarked{0};
  const int threads_asked = 4;
  EXPECT_EQ(run_rows(
                pool, threads_asked, 0, 2000,
                [&](int) {
                  if (marked < 0 || marked >= threads_asked) unmarked.fetch_add(1);
                  // Long enough rows that the workers join.
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
                  return 0;
                },
                &hook),
            0);
  EXPECT_EQ(unmarked.load(), 0) << "every row ran inside its participant's hook";
  EXPECT_EQ(participants.count(0), 1u) << "the calling thread takes part";
  EXPECT_EQ(participants.size(), threads.size()) << "one participant a thread";
  EXPECT_LE(participants.size(), std::size_t(threads_asked));
  EXPECT_EQ(marked, -1);
}

// Each participant works down rows of its own band, so that a row finds in its thread's cache the
// source rows the row before it read; one whose band is done takes over half of another's. Row by
// row, a participant's rows follow one another except where it took over: each take-over halves the
// fullest band, so there are at most about threads x log2(rows) of them (rows dealt out in turn
// across the threads would break the sequence at almost every row). A participant whose rows are
// slow gives most of its band up to the others.
TEST(RowScheduler, EachParticipantWorksDownABandAndTheIdleTakeOverTheRest) {
  ThreadPool pool;
  constexpr int kThreads = 4, kRows = 400;
  thread_local int marked = -1;
  const ParticipantHook hook = [&](int participant, const std::function<void()>& rows) {
    marked = participant;
    rows();
    marked = -1;
  };
  struct Case {
    const char* what;
    int slow_participant;  // -1: none
  };
  for (const Case c : {Case{"rows of one cost", -1}, Case{"participant 1 slow", 1}}) {
    std::mutex m;
    std::vector<std::vector<int>> rows_of(kThreads);
    std::vector<std::atomic<int>> count(kRows);
    EXPECT_EQ(run_rows(
                  pool, kThreads, 0, kRows,
                  [&](int y) {
                    count[std::size_t(y)].fetch_add(1);
                    {
                      std::lock_guard<std::mutex> lock(m);
                      rows_of[std::size_t(marked)].push_back(y);
                    }
                    std::this_thread::sleep_for(
                        std::chrono::microseconds(marked == c.slow_participant ? 400 : 20));
                    return 0;
                  },
                  &hook),
              0);
    for (int y = 0; y < kRows; ++y)
      ASSERT_EQ(count[std::size_t(y)].load(), 1) << c.what << ", row " << y;
    int breaks = 0;
    for (const std::vector<int>& rows : rows_of)
      for (std::size_t k = 1; k < rows.size(); ++k)
        breaks += rows[k] != rows[k - 1] + 1;
    EXPECT_LE(breaks, kThreads * 11) << c.what << ": log2(400) < 9, plus 2";
    if (c.slow_participant >= 0) {
      EXPECT_LT(rows_of[std::size_t(c.slow_participant)].size(), std::size_t(kRows / kThreads / 2))
          << c.what;
    }
  }
}

TEST(ThreadPool, RunsFromSeveralThreadsAtOnceAndFromInsideARun) {
  ThreadPool pool;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      for (int i = 0; i < 50; ++i) {
        std::atomic<long> sum{0};
        run_rows(pool, 3 + c, 0, 100, [&](int y) {
          sum.fetch_add(y);
          return 0;
        });
        if (sum.load() != 99 * 100 / 2) wrong.fetch_add(1);
      }
    });
  for (std::thread& t : callers)
    t.join();
  EXPECT_EQ(wrong.load(), 0);

  // Each outer row runs an inner run on the same pool; the caller of a run always takes part, so
  // none waits for a worker busy elsewhere.
  std::atomic<long> inner_rows{0};
  run_rows(pool, 4, 0, 8, [&](int) {
    run_rows(pool, 4, 0, 16, [&](int) {
      inner_rows.fetch_add(1);
      return 0;
    });
    return 0;
  });
  EXPECT_EQ(inner_rows.load(), 8 * 16);
}

TEST(ThreadPool, TasksGiveTheirResultOrExceptionAndRunBesideRuns) {
  ThreadPool pool;
  std::future<int> value = pool.submit([] { return 6 * 7; });
  std::future<void> thrown = pool.submit([]() -> void { throw std::runtime_error("task failed"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(thrown.get(), std::runtime_error);

  // A task that holds its worker until a run has finished: the run gets workers of its own.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> holding = pool.submit([released] { released.wait(); });
  EXPECT_EQ(visits(pool, 4, 64), std::vector<int>(64, 1));
  release.set_value();
  holding.get();

  // A task may run rows itself.
  std::future<int> rows = pool.submit([&pool] {
    std::atomic<int> n{0};
    run_rows(pool, 3, 0, 30, [&](int) {
      n.fetch_add(1);
      return 0;
    });
    return n.load();
  });
  EXPECT_EQ(rows.get(), 30);
}

TEST(ThreadPool, DestructionFinishesTheQueuedTasks) {
  std::atomic<int> done{0};
  {
    ThreadPool pool;
    for (int i = 0; i < 20; ++i)
      pool.submit([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done.fetch_add(1);
      });
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(ThreadPool, TheProcessPoolIsOneAndGrowsOnlyToTheWorkersBusyAtOnce) {
  EXPECT_EQ(&ldw::pixels::process_pool(), &ldw::pixels::process_pool());
  ThreadPool pool;
  for (int i = 0; i < 20; ++i)
    visits(pool, 5, 50);
  EXPECT_LE(pool.workers(), 4) << "runs of 5 participants one after another need 4 workers";
  EXPECT_EQ(ldw::pixels::resolve_threads(3), 3);
  EXPECT_GE(ldw::pixels::resolve_threads(0), 1);
}

// A starter that lets `allowed` threads start and refuses every one after, as the system does
// under a process-count limit; the test may raise the allowance later.
struct RefusingStarter {
  std::shared_ptr<std::atomic<int>> allowed = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> refused = std::make_shared<std::atomic<int>>(0);
  ThreadPool::ThreadStarter starter() const {
    return [allowed = allowed, refused = refused](std::function<void()> body) {
      if (allowed->fetch_sub(1) <= 0) {
        allowed->fetch_add(1);
        refused->fetch_add(1);
        throw std::system_error(EAGAIN, std::generic_category(), "no thread for a test");
      }
      return std::thread(std::move(body));
    };
  }
};

// Whatever number of threads the system gives (none, some, fewer than asked), a run visits every
// row once on at most those threads and the caller, tasks give their results, runs nest, and the
// first refusal is told once, with the reason and what the work goes on with.
TEST(ThreadPoolShortOfThreads, WorksWithTheThreadsItHasDownToTheCallerAlone) {
  struct Case {
    int allowed;
    const char* goes_on_with;
  };
  for (const Case c : {Case{0, "on the calling thread alone"},
                       Case{1, "on 1 worker thread and the calling thread"},
                       Case{3, "on 3 worker threads and the calling thread"}}) {
    SCOPED_TRACE(c.allowed);
    RefusingStarter refusing;
    refusing.allowed->store(c.allowed);
    ThreadPool pool(refusing.starter());
    std::vector<std::string> notices;
    pool.set_shortfall_notice([&](const std::string& m) { notices.push_back(m); });

    std::mutex m;
    std::set<std::thread::id> threads;
    const ParticipantHook hook = [&](int, const std::function<void()>& rows) {
      {
        std::lock_guard<std::mutex> lock(m);
        threads.insert(std::this_thread::get_id());
      }
      rows();
    };
    std::vector<std::atomic<int>> count(500);
    EXPECT_EQ(run_rows(
                  pool, 8, 0, 500,
                  [&](int y) {
                    count[std::size_t(y)].fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    return 0;
                  },
                  &hook),
              0);
    for (int y = 0; y < 500; ++y)
      ASSERT_EQ(count[std::size_t(y)].load(), 1) << "row " << y;
    EXPECT_LE(threads.size(), std::size_t(c.allowed + 1));
    EXPECT_EQ(pool.workers(), c.allowed);

    // A chain of tasks each waiting for the one before (as a frame's write waits for the frame
    // before it), then tasks holding a result, a task that runs rows and a run inside a run. With
    // no worker at all, tasks run on their caller.
    std::vector<std::shared_future<int>> chain;
    std::vector<std::future<std::thread::id>> where;
    for (int i = 0; i < 12; ++i) {
      std::shared_future<int> before = i > 0 ? chain.back() : std::shared_future<int>();
      auto ran_on = std::make_shared<std::promise<std::thread::id>>();
      where.push_back(ran_on->get_future());
      chain.push_back(pool.submit([i, before, ran_on] {
                            ran_on->set_value(std::this_thread::get_id());
                            return before.valid() ? before.get() + i : i;
                          })
                          .share());
    }
    EXPECT_EQ(chain.back().get(), 11 * 12 / 2);
    for (auto& w : where) {
      const std::thread::id id = w.get();
      if (c.allowed == 0) {
        EXPECT_EQ(id, std::this_thread::get_id());
      }
    }
    std::vector<std::future<int>> values;
    for (int i = 0; i < 12; ++i)
      values.push_back(pool.submit([i] { return i * i; }));
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(values[std::size_t(i)].get(), i * i);
    std::future<void> thrown = pool.submit([]() -> void { throw std::runtime_error("failed"); });
    EXPECT_THROW(thrown.get(), std::runtime_error);
    std::future<int> rows = pool.submit([&pool] {
      std::atomic<int> n{0};
      run_rows(pool, 4, 0, 40, [&](int) {
        run_rows(pool, 3, 0, 5, [&](int) {
          n.fetch_add(1);
          return 0;
        });
        return 0;
      });
      return n.load();
    });
    EXPECT_EQ(rows.get(), 40 * 5);

    ASSERT_EQ(notices.size(), 1u) << "told once, however often a thread was refused";
    EXPECT_GT(refusing.refused->load(), 1);
    EXPECT_NE(notices[0].find("no thread for a test"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(c.goes_on_with), std::string::npos) << notices[0];
  }
}

// The system's refusals end (a limit raised, other processes gone): the pool asks again and grows,
// and says nothing more.
TEST(ThreadPoolShortOfThreads, GrowsAgainOnceThreadsCanBeHad) {
  RefusingStarter refusing;
  ThreadPool pool(refusing.starter());
  int notices = 0;
  pool.set_shortfall_notice([&](const std::string&) { ++notices; });
  EXPECT_EQ(visits(pool, 4, 64), std::vector<int>(64, 1));
  EXPECT_EQ(pool.workers(), 0);
  refusing.allowed->store(3);
  EXPECT_EQ(visits(pool, 4, 64), std::vector<int>(64, 1));
  EXPECT_EQ(pool.workers(), 3);
  EXPECT_EQ(visits(pool, 6, 64), std::vector<int>(64, 1));
  EXPECT_EQ(pool.workers(), 3);
  EXPECT_EQ(notices, 1);
}

}  // namespace
