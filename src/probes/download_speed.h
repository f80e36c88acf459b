#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/constants.h"

namespace nurvo::probes {


/// One timed download: the body bytes of a status-200 answer and the seconds it took, or
/// {0, 0.0} for any other status or any failure.
struct DownloadChunk {
    std::uint64_t bytes = 0;
    double seconds = 0.0;
};

/// GET `url` with a 5-second time-out per wait and no headers of our own. Never throws.
DownloadChunk download_chunk(const std::string& url);

/// Mbps from the bytes of a whole measurement and its wall-clock seconds: 0.0 when nothing
/// counted or no time passed, at most 1000.0, rounded to one decimal.
double compute_download_speed_mbps(std::uint64_t total_bytes, double total_seconds);

/// Four downloads of `base_url` + "&t=0".."&t=3" at the same time, each on its own thread,
/// timed together. Never throws: a failure of the measurement as a whole prints a warning
/// line and answers 0.0.
double get_download_speed_mbps(std::string_view base_url = SPEED_TEST_URL);

}  // namespace nurvo::probes
