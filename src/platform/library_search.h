#pragma once

namespace nurvo::platform {

/// Makes the system folder the only place where this process looks for libraries loaded by
/// name, by its own code and by system code on its behalf. The first thing a program does:
/// on Windows a library that is not one of its known libraries is otherwise looked for in the
/// executable's own folder first, where anything can lie (a customer's Downloads folder).
/// Throws SystemError when the system refuses. Nothing to do elsewhere.
void restrict_library_search();

}  // namespace nurvo::platform
