#pragma once
#include <string>

namespace nurvo::testing {

/// True when the tests run under continuous integration (CI=true, as CI services set it).
bool running_in_ci();

/// For a test whose proof needs something this machine lacks (`what` names it): outside CI
/// the test is skipped with that reason; under CI=true it fails with it, so that a proof
/// cannot pass unseen in a run that stays green. The caller returns at once:
///     if (!resolver.ok()) return skip_or_fail_when_missing("a listener on 127.0.0.77:53");
/// Only for things that can be missing; a case that can never run on one target is not built
/// or not registered for it.
void skip_or_fail_when_missing(const std::string& what);

}  // namespace nurvo::testing
