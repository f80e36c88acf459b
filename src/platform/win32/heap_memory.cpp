#include "platform/heap_memory.h"

#include <malloc.h>

#include "platform/windows_headers.h"

namespace nurvo::platform {

// The C runtime allocates from a Windows heap. Large blocks are virtual allocations of their
// own and go back to the system as they are freed; the small blocks of a large parsed body
// leave free ranges in the heap's segments, which compacting the heap decommits where it can.
// _heapmin does that for the runtime's heap; the process heap is compacted as well, since
// newer runtimes allocate from it. (Wine's heap gives little back either way.)
void give_free_heap_memory_back() {
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

}  // namespace nurvo::platform
