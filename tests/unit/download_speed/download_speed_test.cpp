/*
 * Exercises the download-speed probe against loopback HTTP servers at three levels. The first is
 * the pure conversion of a byte count and a duration into a rounded, capped megabit-per-second
 * figure. The second is a single chunk fetch, which counts body bytes only from a 200 answer,
 * reached directly or through a redirect. The third is the whole measurement, which requests four
 * targets differing in their t index and adds their bodies together. SpeedTestServer timestamps
 * each arrival under a mutex, so tests can tell parallel downloads from sequential ones, and it
 * can answer chosen indexes with a 404.
 */
#include "probes/download_speed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/number_text.h"
#include "support/loopback_http_server.h"

namespace nurvo::probes {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::StandInResponse;

// Size of each download body: 2,500,000 bytes is 20 megabits, so four bodies make 80.
constexpr std::uint64_t BODY_BYTES = 2500000;

TEST(ComputeDownloadSpeed, MbpsFromTotalBytesAndSeconds) {
    struct Case {
        std::uint64_t bytes;
        double seconds;
        double mbps;
    };
    // Worked through: 4 × 2,500,000 bytes is 80 Mbit, so 2 s gives 40 and 0.05 s gives 1600, held
    // at 1000; 31,250 bytes is 0.25 Mbit, which rounds to the even 0.2. A zero or negative
    // duration yields 0 instead of a division.
    const Case cases[] = {
        {4 * BODY_BYTES, 2.0, 40.0},
        {4 * BODY_BYTES, 0.05, 1000.0},  // 1600 before the cap
        {4 * BODY_BYTES, 0.08, 1000.0},  // exactly the cap
        {3 * BODY_BYTES, 3.0, 20.0},
        {BODY_BYTES, 5.3, 3.8},  // 3.7735...
        {31250, 1.0, 0.2},       // 0.25: half to even
        {93750, 1.0, 0.8},       // 0.75: half to even
        {1234567, 0.7, 14.1},    // 14.109...
        {0, 2.0, 0.0},
        {4 * BODY_BYTES, 0.0, 0.0},
        {4 * BODY_BYTES, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        // Exact equality is intended: the function must itself return the rounded value.
        EXPECT_EQ(compute_download_speed_mbps(c.bytes, c.seconds), c.mbps)
            << c.bytes << " bytes in " << c.seconds << " s";
    }
}

StandInResponse answer_with(int status, std::string body) {
    StandInResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TEST(DownloadChunk, CountsOnlyTheBodyOfA200) {
    std::string refused_url;
    {
        // This server is destroyed at the end of the block, so its URL names a port nobody serves
        // and the connection fails.
        LoopbackHttpServer gone([](const RecordedRequest&) { return StandInResponse{}; });
        refused_url = gone.url("/__down?bytes=2500000&t=0");
    }
    LoopbackHttpServer server([](const RecordedRequest& request) {
        if (request.target == "/full") return StandInResponse::sized_body(BODY_BYTES);
        if (request.target == "/short") return answer_with(200, std::string(1234, 'x'));
        // Expecting 1234 bytes here shows the redirect is followed and only the final body is
        // counted.
        if (request.target == "/moved") return StandInResponse::redirect("/short");
        // The 404 body is as large as a full one, so any count above zero would mean the status
        // was ignored.
        return answer_with(404, std::string(BODY_BYTES, 'x'));
    });
    struct Case {
        std::string url;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {server.url("/full"), BODY_BYTES},
        {server.url("/short"), 1234},
        {server.url("/moved"), 1234},
        {server.url("/missing"), 0},
        {refused_url, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const DownloadChunk chunk = download_chunk(c.url);
        EXPECT_EQ(chunk.bytes, c.bytes);
        // A chunk that counts nothing must also report no time, while a counted one must report
        // some.
        if (c.bytes == 0) {
            EXPECT_EQ(chunk.seconds, 0.0);
        } else {
            EXPECT_GT(chunk.seconds, 0.0);
        }
    }
}

/// Serves the speed-test path; each answer waits `delay` after its request arrived, and the
/// downloads whose index is listed in `missing` get a 404 with a body just as large.
class SpeedTestServer {
  public:
    // The handler captures this; mutex_ and arrivals_ are declared before server_, so they are
    // built before it can call the handler and destroyed after it.
    SpeedTestServer(std::chrono::milliseconds delay, std::set<char> missing)
        : server_([this, delay, missing](const RecordedRequest& request) {
              {
                  std::lock_guard lock(mutex_);
                  arrivals_.push_back(std::chrono::steady_clock::now());
              }
              StandInResponse response = StandInResponse::sized_body(BODY_BYTES);
              // The target's last character is the t index digit; the emptiness check keeps back()
              // off an empty string.
              if (!request.target.empty() && missing.count(request.target.back()) != 0) {
                  response.status = 404;
              }
              response.delay = delay;
              return response;
          }) {}

    // The probe appends its own &t=N to this URL, as FOUR_TARGETS shows.
    std::string base_url() const { return server_.url("/__down?bytes=2500000"); }

    std::set<std::string> targets() const {
        std::set<std::string> seen;
        for (const RecordedRequest& request : server_.requests()) seen.insert(request.target);
        return seen;
    }

    // Time from the earliest to the latest recorded arrival; needs at least one request to have
    // come in.
    std::chrono::steady_clock::duration arrival_spread() const {
        std::lock_guard lock(mutex_);
        const auto [first, last] = std::minmax_element(arrivals_.begin(), arrivals_.end());
        return *last - *first;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    LoopbackHttpServer server_;
};

const std::set<std::string> FOUR_TARGETS = {
    "/__down?bytes=2500000&t=0", "/__down?bytes=2500000&t=1", "/__down?bytes=2500000&t=2",
    "/__down?bytes=2500000&t=3"};

// Every answer comes at least 1 s after its request, so the run lasts more than 1 s: the
// figure can never exceed (counted bytes × 8 / 1000000) / 1 s. Were the four downloads made
// one after another, their requests would arrive at least 1 s apart.
TEST(GetDownloadSpeed, FourParallelDownloadsCountedTogether) {
    SpeedTestServer server(1000ms, {});
    const double mbps = get_download_speed_mbps(server.base_url());
    EXPECT_EQ(server.targets(), FOUR_TARGETS);
    EXPECT_LT(server.arrival_spread(), 1000ms);
    EXPECT_GT(mbps, 0.0);
    // 80 is the four bodies' 80 Mbit over the at least one second every answer takes.
    EXPECT_LE(mbps, 80.0);
    EXPECT_EQ(mbps, round_one_decimal(mbps));
}

TEST(GetDownloadSpeed, AnswersOtherThan200AddNothing) {
    // Indexes 1 and 3 are answered 404, so only two bodies count: 40 Mbit over more than 1 s.
    SpeedTestServer server(1000ms, {'1', '3'});
    const double mbps = get_download_speed_mbps(server.base_url());
    EXPECT_EQ(server.targets(), FOUR_TARGETS);
    EXPECT_GT(mbps, 0.0);
    EXPECT_LE(mbps, 40.0);
}

TEST(GetDownloadSpeed, NothingCountedGivesZeroSilently) {
    // No delay and every index refused: nothing counts and the result is 0 with nothing printed,
    // yet all four downloads are still tried.
    SpeedTestServer server(0ms, {'0', '1', '2', '3'});
    ::testing::internal::CaptureStdout();
    const double mbps = get_download_speed_mbps(server.base_url());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(mbps, 0.0);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(server.targets(), FOUR_TARGETS);
}

}  // namespace
}  // namespace nurvo::probes
