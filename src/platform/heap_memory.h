#pragma once

namespace nurvo::platform {

/// Hands the heap's free pages back to the system, so that the memory a large request took
/// no longer counts against the process once the request is done. Safe from any thread while
/// others allocate; takes a few milliseconds on a large heap, so call it off the event loop.
/// Nothing happens where the system offers no way to do it.
void give_free_heap_memory_back();

}  // namespace nurvo::platform
