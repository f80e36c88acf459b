#include "platform/library_search.h"

namespace nurvo::platform {

// Shared objects are found through the loader's own configured paths, never the program's
// folder, unless the program itself asks for that (it does not).
void restrict_library_search() {}

}  // namespace nurvo::platform
