// What a command (or a whole frame) left behind: parameter checkouts not checked in, live handles,
// suites acquired and not released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/suite_slots.h"

namespace ldw_host {

struct SuiteBalance {
  std::string name;
  std::int32_t version = 0;
  std::uint64_t acquired = 0;
  std::uint64_t released = 0;
};

struct Accounting {
  int outstanding_checkouts = 0;  // checkout_param calls not balanced by checkin_param
  int live_handles = 0;           // handles of this instance not disposed of
  // Pre-render data with no delete_pre_render_data_func registered, which the host freed itself:
  // a handle the effect leaked.
  int leaked_pre_render_data = 0;
  // Per suite, the acquisitions and releases of the command or frame; `unbalanced` lists those
  // where the two differ.
  std::vector<SuiteBalance> suites;
  std::vector<SuiteBalance> unbalanced;
  bool clean() const {
    return outstanding_checkouts == 0 && live_handles == 0 && leaked_pre_render_data == 0 &&
           unbalanced.empty();
  }
  // One line, e.g. "2 checkouts outstanding, 1 live handle, PF Sampling8 Suite 1 acquired 5
  // released 4"; "clean" when there is nothing.
  std::string describe() const;
};

// One thread's acquisitions and releases. Each thread working for an instance has its own slot, on
// its own cache lines, written only by that thread; the instance sums the slots after the command,
// once the pool's completion handshake has ordered the workers' writes before the read.
struct alignas(64) SuiteCounters {
  std::uint64_t acquired[kSlotCount];
  std::uint64_t released[kSlotCount];
  void clear() {
    for (int s = 0; s < kSlotCount; ++s)
      acquired[s] = released[s] = 0;
  }
};

// Adds the slots' counts to a's per-suite balances (one entry per suite).
void add_counters(const std::vector<SuiteCounters>& slots, Accounting* a);
// Recomputes a->unbalanced from a->suites.
void finish_accounting(Accounting* a);
// Adds `from` to `into` (live handles are taken, not added) and finishes it.
void merge_accounting(Accounting* into, const Accounting& from);

}  // namespace ldw_host
