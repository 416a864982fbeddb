// The threads of the plug-in's work: the host's multi-thread suite, or the process's own pool when
// the host has none.
#ifndef LDW_OFX_HOST_THREADS_H
#define LDW_OFX_HOST_THREADS_H

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "ofx/host_suites.h"
#include "pixels/thread_pool.h"

namespace ldw_ofx {

// Runs work(band, bands, begin, end) over bands of [0, count) on the host's threads (its
// multi-thread suite), or, for a host without the suite, on the process's own pool; work takes
// each band once. When the host refuses the threads it offers (a call from one of its own
// threads, say), the bands run on this thread, beside the host's others.
class host_threads {
 public:
  template <class Work>
  static void run(int count, Work&& work) {
    if (count <= 0) return;
    const OfxMultiThreadSuiteV1* mt = suites().threads;
    const unsigned threads = std::max(1u, std::min(most_bands(), unsigned(count)));
    band_job<Work> job{count, &work};
    if (threads == 1) {
      band_job<Work>::run(0, 1, &job);
    } else if (mt == nullptr) {
      // The pool hands participant numbers to the workers that join in time, not every number:
      // each participant takes the bands still left.
      std::atomic<unsigned> next{0};
      ldw::pixels::process_pool().run(int(threads), [&](int) {
        for (unsigned band; (band = next.fetch_add(1)) < threads;)
          band_job<Work>::run(band, threads, &job);
      });
    } else if (mt->multiThread(&band_job<Work>::run, threads, &job) != kOfxStatOK) {
      band_job<Work>::run(0, 1, &job);
    }
  }
  // How many bands run() makes of `count` at most: the host's threads, or the pool's.
  static unsigned most_bands() {
    const OfxMultiThreadSuiteV1* mt = suites().threads;
    if (mt == nullptr) return unsigned(ldw::pixels::resolve_threads(0));
    unsigned threads = 1;
    if (mt->multiThreadNumCPUs(&threads) != kOfxStatOK) threads = 1;
    return std::max(1u, threads);
  }

 private:
  template <class Work>
  struct band_job {
    int count;
    Work* work;
    static void run(unsigned index, unsigned bands, void* arg) {
      const band_job& j = *static_cast<const band_job*>(arg);
      const int begin = int(std::int64_t(j.count) * index / bands);
      const int end = int(std::int64_t(j.count) * (index + 1) / bands);
      if (begin < end) (*j.work)(index, bands, begin, end);
    }
  };
};

}  // namespace ldw_ofx

#endif  // LDW_OFX_HOST_THREADS_H
