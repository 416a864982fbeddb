// The process's memory allocator, set for a tool whose work is frames of a hundred megabytes and
// more.
#ifndef LDWARP_TOOL_ALLOCATOR_H
#define LDWARP_TOOL_ALLOCATOR_H

namespace ldw_cli {

// Keeps freed blocks of up to 32 MiB in the process for the next frame instead of giving them back
// to the system: the image codecs allocate buffers of a few MiB per open file and per thread, a
// dozen files are open at once in a shot, and memory given back and taken again is faulted in (and
// zeroed) page by page every frame. One heap for all threads, as the blocks are few and large: the
// allocator's heaps per thread are unmapped whole once empty, and refaulted when filled again.
// What the process holds stays within the peak of the frames in flight. Called first thing in main,
// before the work's threads start; without glibc it does nothing.
void keep_freed_memory_for_frames();

}  // namespace ldw_cli

#endif
