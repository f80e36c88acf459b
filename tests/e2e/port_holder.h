#pragma once
// Who holds a loopback TCP port, for a harness that finds the agent's port taken.
#include <string>

namespace nurvo::testing {

/// True when something accepts TCP connections on 127.0.0.1:`port`.
bool port_taken(unsigned short port);

/// The processes listening on `port` of 127.0.0.1 (or of every address), as this system
/// tells it: "pid 1234 (nurvo_agent: /path/to/nurvo_agent)" entries, or what could not be
/// found out. Linux reads /proc/net/tcp, /proc/net/tcp6 and /proc/<pid>/fd.
std::string describe_port_holder(unsigned short port);

}  // namespace nurvo::testing
