// The service with the agent's kinds of routes and the real diagnosis, while Gemini (a
// loopback stand-in) holds every answer and more diagnoses arrive at once than the service
// holds connections.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "diagnosis/diagnose_handler.h"
#include "http_api/activity_layer.h"
#include "http_api/cross_origin.h"
#include "http_api/server.h"
#include "runtime/activity.h"
#include "support/loopback_http_server.h"
#include "support/raw_http_client.h"
#include "support/support_request.h"
#include "support/temp_folder.h"

namespace nurvo::http_api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nurvo::testing::LoopbackHttpServer;
using nurvo::testing::RawResponse;
using nurvo::testing::RecordedRequest;
using nurvo::testing::send_request;
using nurvo::testing::StandInResponse;
namespace http = boost::beast::http;

// Runs `run` when the test body is left by any path, including an ASSERT that returns early, so
// the waits and the server stop below happen whenever the test ends.
struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
};

// The one origin the cross-origin layer allows; every diagnosis answer checked at the end must
// carry it back in access-control-allow-origin.
constexpr const char* ORIGIN = "https://care.nurvo.example";
constexpr size_t SHARED_WORKERS = 2;
constexpr size_t DIAGNOSIS_WORKERS = 3;  // also the diagnoses that may be in flight
// Fewer than the DIAGNOSES sent at once, so some of them must be refused or closed unread instead
// of held open.
constexpr size_t CONNECTIONS = 12;
constexpr size_t DIAGNOSES = 20;  // more than the service holds connections

TEST(StalledGemini, AFloodOfDiagnosesStarvesNeitherConnectionsOtherRoutesNorTheDelayedEnd) {
    std::optional<LoopbackHttpServer> gemini;
    gemini.emplace(
        [](const RecordedRequest&) {
            StandInResponse answer;
            answer.never_answer = true;
            return answer;
        },
        8);
    testing::TempFolder folder;

    // Set by the replaced process end with the moment it ran, so the test can measure the delayed
    // end against when the optimize request was sent and answered.
    std::promise<Clock::time_point> ended;
    ShutdownHooks hooks;
    hooks.end = [&ended](std::string_view, int) { ended.set_value(Clock::now()); };
    // A shared future, so each parked /api/busy handler holds its own copy of the same release
    // signal.
    std::promise<void> let_busy_go;
    std::shared_future<void> busy_may_go = let_busy_go.get_future().share();

    ActivityTime last_activity{0.0};
    ServiceDefinition service;
    service.layers.push_back(make_cross_origin_layer({ORIGIN}, 8000));
    service.layers.push_back(make_private_network_layer());
    service.layers.push_back(make_activity_layer(last_activity));
    const auto ok = [] { return success_answer({{"status", "success"}}); };
    service.routes.push_back(route_without_body(http::verb::get, "/api/pc-check", ok));
    // The optimize answer queues the delayed exit as an after-answer task; with the ended hook,
    // the test later expects the end about 3 s after that answer.
    service.routes.push_back(
        route_with_tasks(http::verb::post, "/api/optimize", [&hooks](AfterAnswerTasks& tasks) {
            tasks.push_back([&hooks] { delayed_exit_after_optimize(3, hooks); });
            return success_answer({{"status", "success"}});
        }));
    const DiagnosisSettings diagnosis{gemini->url(""), "AIzaStandInKey",
                                      folder.path() / "config.json", platform::http_send};
    Route diagnose = route_with_body<DiagnoseRequest>(
        http::verb::post, "/api/diagnose",
        [diagnosis](const DiagnoseRequest& request) { return diagnose_pc(request, diagnosis); });
    // With as many own threads as may be in flight, three diagnoses reach Gemini and the rest are
    // answered at once instead of waiting; the asserts after the polling loop check both counts.
    diagnose.own_worker_threads = DIAGNOSIS_WORKERS;
    diagnose.max_in_flight = DIAGNOSIS_WORKERS;
    diagnose.busy_detail = "Too many diagnoses";
    service.routes.push_back(std::move(diagnose));
    service.routes.push_back(route_with_body<SupportRequest>(
        http::verb::post, "/api/request-support", [](const SupportRequest&) {
            return success_answer({{"status", "success"}});
        }));
    service.routes.push_back(route_without_body(http::verb::post, "/api/launch-ultraviewer", ok));
    // Blocks its worker until let_busy_go is set; used to occupy every shared worker.
    service.routes.push_back(route_without_body(http::verb::get, "/api/busy", [busy_may_go] {
        busy_may_go.wait();
        return success_answer({});
    }));

    ServiceLimits limits;
    limits.worker_threads = SHARED_WORKERS;
    limits.max_connections = CONNECTIONS;
    HttpServer server(std::move(service), limits);
    // Port 0 lets the system pick a free port, read back with port().
    server.listen(0);
    const unsigned short port = server.port();
    std::thread loop([&server] { server.run(); });
    std::vector<std::future<RawResponse>> diagnoses;
    std::vector<std::future<RawResponse>> busy;
    // Guards against setting let_busy_go twice, which would throw from the promise.
    bool busy_released = false;
    // Also when an assertion ends the test early: free whatever waits, then stop.
    const Cleanup cleanup{[&] {
        if (!busy_released) let_busy_go.set_value();
        gemini.reset();
        for (auto& answer : diagnoses)
            if (answer.valid()) answer.wait();
        for (auto& answer : busy)
            if (answer.valid()) answer.wait();
        server.stop();
        loop.join();
    }};

    for (size_t i = 0; i < DIAGNOSES; ++i) {
        // Twenty concurrent clients with a 60 s limit each; a client whose connection is closed
        // unread throws, and becomes status 0.
        diagnoses.push_back(std::async(std::launch::async, [port] {
            try {
                return send_request(port, "POST", "/api/diagnose", {{"Origin", ORIGIN}},
                                    R"({"message":"m"})", 60s);
            } catch (const std::exception&) {
                return RawResponse{};  // closed before its request was read: it never ran
            }
        }));
    }
    // All but the diagnoses on Gemini end at once: refused, or closed unread to make room.
    const auto ended_count = [&diagnoses] {
        size_t count = 0;
        for (auto& answer : diagnoses) {
            if (answer.wait_for(0s) == std::future_status::ready) ++count;
        }
        return count;
    };
    // Polls for at most 1000 × 10 ms, about 10 s, until three requests have reached Gemini and the
    // other 17 clients have their answer.
    for (int i = 0; i < 1000 && (gemini->request_count() < DIAGNOSIS_WORKERS ||
                                 ended_count() < DIAGNOSES - DIAGNOSIS_WORKERS);
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(gemini->request_count(), DIAGNOSIS_WORKERS);
    ASSERT_EQ(ended_count(), DIAGNOSES - DIAGNOSIS_WORKERS) << "diagnoses wait in a queue";

    const std::string booking =
        R"({"name":"a","phone":"b","service_type":"c","preferred_date":"d"})";
    // Each of the other routes must answer 200 within 3 s while the diagnosis threads are stuck;
    // optimize comes last on purpose.
    const std::tuple<const char*, const char*, std::string> others[] = {
        {"GET", "/api/pc-check", ""},
        {"POST", "/api/request-support", booking},
        {"POST", "/api/launch-ultraviewer", ""},
        {"POST", "/api/optimize", ""},
    };
    Clock::time_point optimize_sent{};
    Clock::time_point optimize_answered{};
    // Both times are overwritten on every pass, so after the loop they bracket the optimize
    // request, the last one.
    for (const auto& [method, path, body] : others) {
        optimize_sent = Clock::now();
        int status = 0;
        EXPECT_NO_THROW(status = send_request(port, method, path, {}, body, 3s).status) << path;
        EXPECT_EQ(status, 200) << path;
        optimize_answered = Clock::now();
    }
    // Nothing of the refused or dropped diagnoses reached Gemini meanwhile.
    EXPECT_EQ(gemini->request_count(), DIAGNOSIS_WORKERS);
    // Every shared worker now busy: the delayed end still comes on time.
    for (size_t i = 0; i < SHARED_WORKERS; ++i) {
        // Two requests park both shared workers; the delayed end must still come, so it cannot
        // depend on a free shared worker.
        busy.push_back(std::async(std::launch::async,
                                  [port] { return send_request(port, "GET", "/api/busy"); }));
    }
    auto end = ended.get_future();
    ASSERT_EQ(end.wait_for(6s), std::future_status::ready) << "the delayed end never came";
    const Clock::time_point end_time = end.get();
    // The pause starts once the answer has left, which is after the request was sent: only a
    // clock coarser than the pause's (a timer tick under Windows) can bring it closer to that.
    EXPECT_GE(end_time - optimize_sent, 2950ms);
    // Allows 1.5 s beyond the 3 s pause, measured from when the optimize answer arrived.
    EXPECT_LT(end_time - optimize_answered, 4500ms);
    EXPECT_EQ(gemini->request_count(), DIAGNOSIS_WORKERS);

    let_busy_go.set_value();
    // Tells the cleanup not to set the promise again.
    busy_released = true;
    for (auto& answer : busy) EXPECT_EQ(answer.get().status, 200);
    gemini.reset();  // the waiting calls fail
    size_t failed = 0;
    size_t refused = 0;
    for (auto& answer : diagnoses) {
        const RawResponse response = answer.get();
        // Status 0 marks a client whose connection was closed before its request was read; it has
        // no answer to check.
        if (response.status == 0) continue;
        EXPECT_TRUE(response.status == 500 || response.status == 503) << response.status;
        (response.status == 500 ? failed : refused) += 1;
        // Even a failed or refused diagnosis passes through the cross-origin and private-network
        // layers and carries a JSON detail text.
        EXPECT_EQ(response.header("access-control-allow-origin"), ORIGIN);
        EXPECT_EQ(response.header("access-control-allow-private-network"), "true");
        EXPECT_TRUE(Json::parse(response.body)["detail"].is_string());
    }
    // Exactly the three diagnoses that reached Gemini fail; at least one other was refused rather
    // than closed unread.
    EXPECT_EQ(failed, DIAGNOSIS_WORKERS);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace nurvo::http_api
