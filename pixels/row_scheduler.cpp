// The row scheduler.
//
// Each participant starts on a band of consecutive rows of its own and takes them from the top, one
// at a time: a row of a warp reads nearly the source rows its predecessor read, so a participant
// that works down a band finds them in its own cache, where rows dealt out in turn across all the
// threads would have each one fetch them again from the shared cache or from memory. A
// participant whose band is done takes the bottom half of the band with the most rows left and
// works down that: the last rows still end within a row of each other when rows differ in cost
// (the inverse map is dearer far from the centre), when a thread loses its core for a while or
// when a worker never joins (its whole band is taken over).
#include "pixels/row_scheduler.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "pixels/thread_pool.h"

namespace ldw {
namespace pixels {

namespace {

// The rows [front, end) still to be handed out of one band, relative to the run's top, in one word
// so that the owner taking the front and a thief taking the back half agree through one
// compare-exchange. Each band is on a line of its own: its owner writes it at every row.
//
// Relaxed throughout: a band only decides who runs a row, nothing is published through it (the
// rows' results reach the caller through the pool's completion handshake). A range once left
// never comes back (fronts only grow, and a band is refilled only when empty), so a
// compare-exchange cannot mistake an old range for the current one.
struct alignas(64) Band {
  std::atomic<std::uint64_t> range{0};
};

constexpr std::uint64_t pack(std::uint32_t front, std::uint32_t end) {
  return std::uint64_t(end) << 32 | front;
}
constexpr std::uint32_t front_of(std::uint64_t r) {
  return std::uint32_t(r);
}
constexpr std::uint32_t end_of(std::uint64_t r) {
  return std::uint32_t(r >> 32);
}

// The next row of `band` from its front; false when it is empty.
bool take_front(Band& band, std::uint32_t* row) {
  std::uint64_t r = band.range.load(std::memory_order_relaxed);
  while (front_of(r) < end_of(r)) {
    if (band.range.compare_exchange_weak(r, pack(front_of(r) + 1, end_of(r)),
                                         std::memory_order_relaxed)) {
      *row = front_of(r);
      return true;
    }
  }
  return false;
}

// Takes the bottom half (the last row, of a band of one) of the band with the most rows left,
// returns its first row in *row and leaves the rest in `own`, which is empty; false when every
// band is empty.
bool take_over(Band* bands, int count, Band& own, std::uint32_t* row) {
  for (;;) {
    Band* victim = nullptr;
    std::uint64_t seen = 0;
    std::uint32_t most = 0;
    for (int b = 0; b < count; ++b) {
      const std::uint64_t r = bands[b].range.load(std::memory_order_relaxed);
      const std::uint32_t left = end_of(r) > front_of(r) ? end_of(r) - front_of(r) : 0;
      if (left > most) {
        most = left;
        seen = r;
        victim = &bands[b];
      }
    }
    if (victim == nullptr) return false;
    const std::uint32_t middle = front_of(seen) + most / 2;
    if (victim->range.compare_exchange_strong(seen, pack(front_of(seen), middle),
                                              std::memory_order_relaxed)) {
      own.range.store(pack(middle + 1, end_of(seen)), std::memory_order_relaxed);
      *row = middle;
      return true;
    }
    // The band moved on meanwhile: look again.
  }
}

}  // namespace

int run_rows(ThreadPool& pool, int threads, int top, int bottom,
             const std::function<int(int y)>& row_fn, const ParticipantHook* hook) {
  if (bottom <= top) return 0;
  const int rows = bottom - top;
  threads = std::max(1, std::min(threads, rows));
  // Band p is rows [rows p / threads, rows (p + 1) / threads) below the top.
  std::unique_ptr<Band[]> bands(new Band[std::size_t(threads)]);
  for (int p = 0; p < threads; ++p)
    bands[p].range.store(pack(std::uint32_t(std::int64_t(rows) * p / threads),
                              std::uint32_t(std::int64_t(rows) * (p + 1) / threads)),
                         std::memory_order_relaxed);
  // The error flag every participant reads at each row, on a line of its own; relaxed, as it only
  // has to be seen eventually. The first error wins: 0 until a participant stores its code with
  // compare_exchange.
  struct alignas(64) Flag {
    std::atomic<int> value{0};
  };
  Flag first_error_flag;
  std::atomic<int>& first_error = first_error_flag.value;
  const auto rows_of = [&](int participant) {
    Band& own = bands[participant];
    for (;;) {
      if (first_error.load(std::memory_order_relaxed) != 0) return;
      std::uint32_t row;
      if (!take_front(own, &row) && !take_over(bands.get(), threads, own, &row)) return;
      const int err = row_fn(top + int(row));
      if (err != 0) {
        int expected = 0;
        first_error.compare_exchange_strong(expected, err, std::memory_order_relaxed);
        return;
      }
    }
  };
  if (hook != nullptr)
    pool.run(threads,
             [&](int participant) { (*hook)(participant, [&] { rows_of(participant); }); });
  else
    pool.run(threads, rows_of);
  return first_error.load(std::memory_order_relaxed);
}

}  // namespace pixels
}  // namespace ldw
