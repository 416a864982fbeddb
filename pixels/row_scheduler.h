// Rows of an image shared out across threads of the process pool.
#pragma once

#include <functional>

namespace ldw {
namespace pixels {

class ThreadPool;

// Sets up a participating thread for its part of a run: called once on each participating thread
// (participant 0 is the calling thread, the others 1 .. threads - 1), it must call rows() once and
// may hold something for the span of that call (the host marks the thread as working for an
// effect instance).
using ParticipantHook = std::function<void(int participant, const std::function<void()>& rows)>;

// Calls row_fn(y) for each row of [top, bottom) across at most `threads` participants (the calling
// thread included) of `pool`: each starts on a band of consecutive rows of its own, taken one at a
// time from its top, and one whose band is done takes over the bottom half of the band with the
// most rows left. The first non-zero result stops every participant at its next row and is
// returned; 0 when every row returned 0. row_fn must not throw. `hook`, when given, wraps each
// participant's part.
int run_rows(ThreadPool& pool, int threads, int top, int bottom,
             const std::function<int(int y)>& row_fn, const ParticipantHook* hook = nullptr);

}  // namespace pixels
}  // namespace ldw
