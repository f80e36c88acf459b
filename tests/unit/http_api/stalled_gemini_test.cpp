// The service with the agent's kinds of routes and the real diagnosis, while Gemini (a
// loopback stand-in) holds every answer and more diagnoses wait than there are workers.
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

struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
};

constexpr size_t SHARED_WORKERS = 2;
constexpr size_t DIAGNOSIS_WORKERS = 3;
constexpr size_t DIAGNOSES = 6;  // more than both pools together

TEST(StalledGemini, WaitingDiagnosesStarveNeitherOtherRoutesNorTheDelayedEnd) {
    std::optional<LoopbackHttpServer> gemini;
    gemini.emplace(
        [](const RecordedRequest&) {
            StandInResponse answer;
            answer.never_answer = true;
            return answer;
        },
        8);
    testing::TempFolder folder;

    std::promise<Clock::time_point> ended;
    ShutdownHooks hooks;
    hooks.end = [&ended](std::string_view, int) { ended.set_value(Clock::now()); };
    std::promise<void> let_busy_go;
    std::shared_future<void> busy_may_go = let_busy_go.get_future().share();

    ActivityTime last_activity{0.0};
    ServiceDefinition service;
    service.layers.push_back(make_cross_origin_layer({}, 8000));
    service.layers.push_back(make_private_network_layer());
    service.layers.push_back(make_activity_layer(last_activity));
    const auto ok = [] { return success_answer({{"status", "success"}}); };
    service.routes.push_back(route_without_body(http::verb::get, "/api/pc-check", ok));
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
    diagnose.own_worker_threads = DIAGNOSIS_WORKERS;
    service.routes.push_back(std::move(diagnose));
    service.routes.push_back(route_with_body<SupportRequest>(
        http::verb::post, "/api/request-support", [](const SupportRequest&) {
            return success_answer({{"status", "success"}});
        }));
    service.routes.push_back(route_without_body(http::verb::post, "/api/launch-ultraviewer", ok));
    service.routes.push_back(route_without_body(http::verb::get, "/api/busy", [busy_may_go] {
        busy_may_go.wait();
        return success_answer({});
    }));

    ServiceLimits limits;
    limits.worker_threads = SHARED_WORKERS;
    HttpServer server(std::move(service), limits);
    server.listen(0);
    const unsigned short port = server.port();
    std::thread loop([&server] { server.run(); });
    std::vector<std::future<RawResponse>> diagnoses;
    std::vector<std::future<RawResponse>> busy;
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
        diagnoses.push_back(std::async(std::launch::async, [port] {
            return send_request(port, "POST", "/api/diagnose", {}, R"({"message":"m"})", 60s);
        }));
    }
    for (int i = 0; i < 500 && gemini->request_count() < DIAGNOSIS_WORKERS; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(gemini->request_count(), DIAGNOSIS_WORKERS);

    const std::string booking =
        R"({"name":"a","phone":"b","service_type":"c","preferred_date":"d"})";
    const std::tuple<const char*, const char*, std::string> others[] = {
        {"GET", "/api/pc-check", ""},
        {"POST", "/api/request-support", booking},
        {"POST", "/api/launch-ultraviewer", ""},
        {"POST", "/api/optimize", ""},
    };
    Clock::time_point optimize_answered{};
    for (const auto& [method, path, body] : others) {
        int status = 0;
        EXPECT_NO_THROW(status = send_request(port, method, path, {}, body, 3s).status) << path;
        EXPECT_EQ(status, 200) << path;
        optimize_answered = Clock::now();
    }
    // Every shared worker now busy: the delayed end still comes on time.
    for (size_t i = 0; i < SHARED_WORKERS; ++i) {
        busy.push_back(std::async(std::launch::async,
                                  [port] { return send_request(port, "GET", "/api/busy"); }));
    }
    auto end = ended.get_future();
    ASSERT_EQ(end.wait_for(6s), std::future_status::ready) << "the delayed end never came";
    const auto delay = end.get() - optimize_answered;
    EXPECT_GE(delay, 2900ms);
    EXPECT_LT(delay, 4500ms);

    let_busy_go.set_value();
    busy_released = true;
    for (auto& answer : busy) EXPECT_EQ(answer.get().status, 200);
    gemini.reset();  // the waiting calls fail, and the queued ones find no Gemini
    for (auto& answer : diagnoses) {
        const RawResponse response = answer.get();
        EXPECT_EQ(response.status, 500);
        EXPECT_TRUE(Json::parse(response.body)["detail"].is_string());
    }
}

}  // namespace
}  // namespace nurvo::http_api
