// Counts of the process's operator new and delete calls, the effect module's included (it takes
// the operators from the executable), so that a test can tell whether the module created and
// destroyed an object. The replacement operators live alone in allocation_counter.cpp: where they
// could be inlined beside other code, the compiler takes malloc-then-free for a mismatch.
#pragma once

namespace allocation_counter {
extern long allocations;
extern long deallocations;
}  // namespace allocation_counter
