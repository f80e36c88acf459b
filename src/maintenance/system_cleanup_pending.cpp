// TEMPORARY: stand-ins so that this branch links before the real clean-up programs are
// wired in. They run nothing and never fail. Delete this file when system_cleanup.cpp lands.
#include "maintenance/system_cleanup.h"

namespace nurvo::maintenance {

void flush_dns_cache() {}

void empty_recycle_bin() {}

}  // namespace nurvo::maintenance
