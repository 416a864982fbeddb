// Accounting of what commands leave behind.
#include "host/accounting.h"

namespace ldw_host {

// Reads `unbalanced`, not `suites`, so finish_accounting must have run for suite differences to
// appear. Each part is added under the condition clean() tests, so the result is "clean" exactly
// when clean() is true.
std::string Accounting::describe() const {
  std::string s;
  const auto add = [&](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
  if (outstanding_checkouts != 0)
    add(std::to_string(outstanding_checkouts) + " parameter checkout(s) not checked in");
  if (live_handles != 0) add(std::to_string(live_handles) + " live handle(s)");
  if (leaked_pre_render_data != 0)
    add(std::to_string(leaked_pre_render_data) +
        " pre-render data without a disposal function (freed by the host)");
  for (const SuiteBalance& b : unbalanced)
    add("\"" + b.name + "\" " + std::to_string(b.version) + " acquired " +
        std::to_string(b.acquired) + ", released " + std::to_string(b.released));
  return s.empty() ? "clean" : s;
}

void add_counters(const std::vector<SuiteCounters>& slots, Accounting* a) {
  // Summing over the threads first lets a suite acquired on one thread and released on another
  // balance out. A slot with no calls still gets an entry, with zero counts.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    std::uint64_t acquired = 0, released = 0;
    for (const SuiteCounters& c : slots) {
      acquired += c.acquired[slot];
      released += c.released[slot];
    }
    SuiteBalance* b = nullptr;
    for (SuiteBalance& existing : a->suites)
      if (existing.name == kSuiteNames[slot].name) b = &existing;
    if (b == nullptr) {
      a->suites.push_back(SuiteBalance{kSuiteNames[slot].name, kSuiteNames[slot].version, 0, 0});
      // Taken after push_back, which may move the vector's elements.
      b = &a->suites.back();
    }
    b->acquired += acquired;
    b->released += released;
  }
}

void finish_accounting(Accounting* a) {
  // Starting from empty lets this run again after each merge without listing a suite twice.
  a->unbalanced.clear();
  for (const SuiteBalance& b : a->suites)
    if (b.acquired != b.released) a->unbalanced.push_back(b);
}

void merge_accounting(Accounting* into, const Accounting& from) {
  into->outstanding_checkouts += from.outstanding_checkouts;
  into->leaked_pre_render_data += from.leaked_pre_render_data;
  // A level, not a count: one handle alive through three commands would add up to 3. The last
  // merged value stands, so merge in command order.
  into->live_handles = from.live_handles;
  for (const SuiteBalance& b : from.suites) {
    bool found = false;
    for (SuiteBalance& e : into->suites)
      if (e.name == b.name) {
        e.acquired += b.acquired;
        e.released += b.released;
        found = true;
      }
    if (!found) into->suites.push_back(b);
  }
  finish_accounting(into);
}

}  // namespace ldw_host
