// The host's threads for the plug-in's work: its multi-thread suite, or the calling thread alone
// when the host has none.
#ifndef LDW_OFX_HOST_THREADS_H
#define LDW_OFX_HOST_THREADS_H

#include <algorithm>
#include <cstdint>

#include "ofx/host_suites.h"

namespace ldw_ofx {

// Runs work(thread, threads, begin, end) over bands of [0, count) on the host's threads (its
// multi-thread suite), or on this thread alone without the suite; work takes each band once.
class host_threads {
 public:
  template <class Work>
  static void run(int count, Work&& work) {
    if (count <= 0) return;
    unsigned threads = 1;
    const OfxMultiThreadSuiteV1* mt = suites().threads;
    if (mt != nullptr && mt->multiThreadNumCPUs(&threads) != kOfxStatOK) threads = 1;
    threads = std::max(1u, std::min(threads, unsigned(count)));
    band_job<Work> job{count, &work};
    if (mt == nullptr || threads == 1 ||
        mt->multiThread(&band_job<Work>::run, threads, &job) != kOfxStatOK)
      band_job<Work>::run(0, 1, &job);
  }
  // How many bands run() makes of `count` at most.
  static unsigned most_bands() {
    unsigned threads = 1;
    const OfxMultiThreadSuiteV1* mt = suites().threads;
    if (mt == nullptr || mt->multiThreadNumCPUs(&threads) != kOfxStatOK) threads = 1;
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
