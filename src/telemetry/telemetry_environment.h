#pragma once
#include "runtime/startup.h"
#include "telemetry/agent_loop.h"

namespace nurvo::telemetry {

/// The running agent's telemetry: the real probes, clock, HTTP client and console, with the
/// device ID, key, endpoints and configuration fixed at start-up.
TelemetryEnvironment make_telemetry_environment(const StartupValues& values);

}  // namespace nurvo::telemetry
