#include "platform/heap_memory.h"

#include <malloc.h>

#include "platform/windows_headers.h"

namespace nurvo::platform {

// The C runtime allocates from a Windows heap. Blocks above the heap's own threshold (512 KiB
// on x64) are separate virtual allocations and go back to the system as they are freed; the
// small blocks of a large parsed body stay committed in the heap's segments until the heap is
// compacted, which decommits the free ranges it can. _heapmin does that for the runtime's
// heap; the process heap is compacted as well, since newer runtimes allocate from it.
void give_free_heap_memory_back() {
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

}  // namespace nurvo::platform
