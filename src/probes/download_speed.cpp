/*
 * Measures download speed by fetching the speed-test URL four times in parallel and dividing all
 * body bytes received by the wall-clock time of the whole batch. Each worker thread fills its own
 * slot of a fixed array through download_chunk, which turns every failure into an empty chunk, so
 * only the batch as a whole can fail, and that is reported as a warning with 0.0.
 */
#include "probes/download_speed.h"

#include <array>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/http_client.h"
#include "runtime/number_text.h"

namespace nurvo::probes {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int DOWNLOAD_COUNT = 4;
constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{5000};
constexpr double SPEED_LIMIT_MBPS = 1000.0;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report_failure(std::string_view error) {
    platform::write_stdout_line("[Agent Warning] Failed to measure download speed: " +
                                std::string(error));
}

}  // namespace

DownloadChunk download_chunk(const std::string& url) {
    const auto start = Clock::now();
    try {
        platform::HttpRequest request;
        request.url = url;
        request.timeout = DOWNLOAD_TIMEOUT;
        const platform::HttpResponse response = platform::http_send(request);
        if (response.status != 200) return {};
        return {response.body.size(), seconds_since(start)};
    } catch (...) {
        return {};
    }
}

double compute_download_speed_mbps(std::uint64_t total_bytes, double total_seconds) {
    if (total_bytes == 0 || total_seconds <= 0.0) return 0.0;
    // Bits over seconds, in millions: 10,000,000 bytes in 2.0 s is 80 Mbit / 2 = 40.0; the same
    // bytes in 0.05 s give 1600, capped to 1000.0.
    double speed = static_cast<double>(total_bytes) * 8 / 1000000 / total_seconds;
    if (speed > SPEED_LIMIT_MBPS) speed = SPEED_LIMIT_MBPS;
    return round_one_decimal(speed);
}

double get_download_speed_mbps(std::string_view base_url) {
    try {
        const auto start = Clock::now();
        std::array<DownloadChunk, DOWNLOAD_COUNT> results{};
        {
            // jthreads join as they go, also those already started when a later one fails
            // to start.
            std::vector<std::jthread> workers;
            workers.reserve(DOWNLOAD_COUNT);
            for (int index = 0; index < DOWNLOAD_COUNT; ++index) {
                // Each request gets its own query value, e.g. the third is base_url followed by
                // "&t=2".
                std::string url = std::string(base_url) + "&t=" + std::to_string(index);
                workers.emplace_back([&results, index, url = std::move(url)] {
                    results[index] = download_chunk(url);
                });
            }
        }
        // Timed only after the block above, whose end joins every thread; failed chunks add no
        // bytes but their time still counts.
        const double total_seconds = seconds_since(start);
        std::uint64_t total_bytes = 0;
        for (const DownloadChunk& result : results) total_bytes += result.bytes;
        return compute_download_speed_mbps(total_bytes, total_seconds);
    } catch (const std::exception& error) {
        report_failure(error.what());
    } catch (...) {
        report_failure("unknown error");
    }
    return 0.0;
}

}  // namespace nurvo::probes
