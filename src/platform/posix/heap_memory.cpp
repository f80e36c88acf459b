#include "platform/heap_memory.h"

#include <malloc.h>

namespace nurvo::platform {

// glibc keeps freed memory in its arenas (and raises its threshold for mapping large blocks
// of their own after the first one is freed), so a 30 MB body and its parsed tree would stay
// resident for the life of the process. malloc_trim(0) releases every whole free page of every
// arena, not only the top of the main one.
void give_free_heap_memory_back() { ::malloc_trim(0); }

}  // namespace nurvo::platform
