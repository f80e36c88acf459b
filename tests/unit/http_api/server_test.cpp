// The HTTP service over real loopback sockets, with the agent's own three layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http_api/activity_layer.h"
#include "http_api/cross_origin.h"
#include "http_api/server.h"
#include "support/raw_http_client.h"
#include "support/support_request.h"

namespace nurvo::http_api {
namespace {

using nurvo::testing::exchange_raw;
using nurvo::testing::RawResponse;
using nurvo::testing::send_request;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;
namespace http = boost::beast::http;

// LISTED is the only origin handed to the cross-origin layer; UNLISTED is an origin not on that
// list.
constexpr const char* LISTED = "https://care.nurvo.example";
constexpr const char* UNLISTED = "https://evil.example";

// A body type whose validation waits until the test lets it go: it shows where bodies are
// read and checked.
struct HeldBody {
    // Static, so one gate is shared by every HeldBody validation in the process: held blocks
    // validation, and waiting counts the calls blocked right now.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool held = false;
    static inline int waiting = 0;

    static void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    // The flag is cleared under the lock and the notification sent afterwards, waking both blocked
    // validations and any wait_until_waiting caller.
    static void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    // Returns false if no validation reached the gate within the limit.
    static bool wait_until_waiting(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [] { return waiting > 0; });
    }
    // Announces its arrival by raising waiting and notifying, then sleeps until release; it always
    // succeeds with an empty body, so the route answers 200 once let go.
    static std::optional<HeldBody> from_json(const Json&, ValidationProblems&) {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [] { return !held; });
        --waiting;
        return HeldBody{};
    }
};

class ServerTest : public ::testing::Test {
protected:
    // Layers are listed innermost first, so the activity layer wraps all others and records even
    // requests the origin check refuses, and the private-network layer adds its header to those
    // refusals.
    void SetUp() override {
        ServiceDefinition service;
        // Innermost: fails on the way in or out when a request asks it to.
        service.layers.push_back(Layer{"fault",
                                       [](const Request& request) -> std::optional<Response> {
                                           // Values that are not std::exception: the innermost
                                           // layer throws on the way in or, below, on the way out,
                                           // to reach the last-resort path.
                                           if (request["X-Fault"] == "request") throw 42;
                                           return std::nullopt;
                                       },
                                       [](const Request& request, Response&) {
                                           if (request["X-Fault"] == "response")
                                               throw std::string("outbound");
                                       }});
        service.layers.push_back(make_cross_origin_layer({LISTED}, 8000));
        service.layers.push_back(make_private_network_layer());
        service.layers.push_back(make_activity_layer(last_activity));
        // Handlers that count into handler_runs let a test prove that a refusal came before any
        // handler ran.
        service.routes.push_back(route_without_body(http::verb::get, "/api/fast", [this] {
            ++handler_runs;
            return success_answer({{"status", "success"}});
        }));
        // Sleeps 1.5 s, then records its end on the wall clock and sets slow_finished, for the
        // concurrency and activity-time tests.
        service.routes.push_back(route_without_body(http::verb::get, "/api/slow", [this] {
            std::this_thread::sleep_for(1500ms);
            slow_ended_at = wall_clock_seconds();
            slow_finished = true;
            return success_answer({{"status", "slow"}});
        }));
        service.routes.push_back(route_with_body<SupportRequest>(
            http::verb::post, "/api/booking", [this](const SupportRequest& request) {
                ++handler_runs;
                return success_answer(
                    {{"name", request.name}, {"record", format_support_record(request, "now")}});
            }));
        service.routes.push_back(route_with_body<HeldBody>(
            http::verb::post, "/api/held", [](const HeldBody&) { return success_answer({}); }));
        service.routes.push_back(route_without_body(
            http::verb::post, "/api/fail", [] { return error_answer("Failed to do the thing"); }));
        service.routes.push_back(route_without_body(http::verb::post, "/api/throw", []() -> Answer {
            throw std::runtime_error("escaped");
        }));
        service.routes.push_back(
            route_without_body(http::verb::post, "/api/throw-value", []() -> Answer { throw 42; }));
        // Tasks added here run only after the answer is written; the second one merely marks that
        // it ran.
        service.routes.push_back(
            route_with_tasks(http::verb::post, "/api/tasks", [this](AfterAnswerTasks& tasks) {
                tasks.push_back([this] { task_started_at = std::chrono::steady_clock::now(); });
                tasks.push_back([this] { second_task_ran = true; });
                // Far more than the socket buffers hold: the write completes only as the
                // client reads.
                return success_answer({{"padding", std::string(24 * 1024 * 1024, 'x')}});
            }));
        // Listening on port 0 takes a free port, which is read back for the clients; run blocks,
        // so it gets its own thread.
        server = std::make_unique<HttpServer>(std::move(service), limits);
        server->listen(0);
        port = server->port();
        loop = std::thread([this] { server->run(); });
    }

    void TearDown() override {
        // Released first, so no body check stays blocked in from_json while the server stops and
        // its thread is joined.
        HeldBody::release();
        server->stop();
        loop.join();
        server.reset();
    }

    RawResponse request(const std::string& method, const std::string& target,
                        const Headers& headers = {}, const std::string& body = {}) {
        return send_request(port, method, target, headers, body);
    }

    // Defaults unless a subclass changes them before SetUp builds the server.
    ServiceLimits limits;
    // Written by the activity layer on the server side, and read by the tests and the watchdog.
    ActivityTime last_activity{0.0};
    std::atomic<int> handler_runs{0};
    std::atomic<bool> slow_finished{false};
    std::atomic<double> slow_ended_at{0.0};
    std::atomic<bool> second_task_ran{false};
    std::chrono::steady_clock::time_point task_started_at{};
    std::unique_ptr<HttpServer> server;
    unsigned short port = 0;
    std::thread loop;
};

TEST_F(ServerTest, PreflightIsGrantedOnlyForListedOriginsOnAnyPath) {
    // The unknown route shows preflights are answered by the layers, never routed; handler_runs
    // stays 0.
    for (const std::string path : {"/api/booking", "/no/such/route"}) {
        const auto granted = request("OPTIONS", path,
                                     {{"Origin", LISTED},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "content-type"},
                                      {"Access-Control-Request-Private-Network", "true"}});
        EXPECT_EQ(granted.status, 200) << path;
        EXPECT_EQ(granted.header("access-control-allow-origin"), LISTED);
        EXPECT_EQ(granted.header("access-control-allow-headers"), "content-type");
        EXPECT_NE(granted.header("access-control-allow-methods").find("POST"), std::string::npos);
        EXPECT_TRUE(granted.has("access-control-max-age"));
        EXPECT_EQ(granted.header("vary"), "Origin");
        EXPECT_EQ(granted.header("access-control-allow-private-network"), "true");
        EXPECT_FALSE(granted.has("access-control-allow-credentials"));

        // A refused preflight still carries the private-network header, added by a layer outside
        // the origin check.
        const auto refused = request("OPTIONS", path,
                                     {{"Origin", UNLISTED}, {"Access-Control-Request-Method", "POST"}});
        EXPECT_GE(refused.status, 400) << path;
        EXPECT_LT(refused.status, 500);
        EXPECT_FALSE(refused.has("access-control-allow-origin"));
        EXPECT_EQ(refused.header("access-control-allow-private-network"), "true");
    }
    EXPECT_EQ(handler_runs, 0);
}

TEST_F(ServerTest, ActualRequestsGetTheGrantOnlyForListedOrigins) {
    const auto listed = request("GET", "/api/fast", {{"Origin", LISTED}});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.header("access-control-allow-origin"), LISTED);
    EXPECT_EQ(listed.header("vary"), "Origin");
    EXPECT_EQ(listed.header("access-control-allow-private-network"), "true");
    EXPECT_EQ(listed.header("content-type"), "application/json");
    EXPECT_FALSE(listed.has("access-control-allow-credentials"));

    // Without an Origin header the request is served, but no grant is added.
    const auto local_client = request("GET", "/api/fast");
    EXPECT_EQ(local_client.status, 200);
    EXPECT_FALSE(local_client.has("access-control-allow-origin"));
    EXPECT_EQ(local_client.header("access-control-allow-private-network"), "true");
    EXPECT_EQ(handler_runs, 2);
}

TEST_F(ServerTest, ForeignOriginsAndHostsAreRefusedBeforeAnyHandlerRuns) {
    const std::string booking = R"({"name":"a","phone":"b","service_type":"c","preferred_date":"d"})";
    struct Case {
        Headers headers;
        int status;
    };
    const Case cases[] = {
        {{{"Origin", UNLISTED}, {"Content-Type", "text/plain"}}, 403},
        {{{"Origin", UNLISTED}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", "https://care.nurvo.example.evil.example"}}, 403},
        {{{"Host", "attacker.example:8000"}}, 403},
        {{{"Host", "127.0.0.1.attacker.example"}}, 403},
        {{{"Host", "localhost:8000"}}, 200},
        {{{"Host", "127.0.0.1"}}, 200},
    };
    for (const auto& c : cases) {
        const auto answer = request("POST", "/api/booking", c.headers, booking);
        EXPECT_EQ(answer.status, c.status) << c.headers.front().second;
        EXPECT_EQ(answer.header("access-control-allow-private-network"), "true");
        EXPECT_FALSE(answer.has("access-control-allow-origin"));
    }
    EXPECT_EQ(handler_runs, 2);

    // Raw bytes allow a repeated Host header and an HTTP/1.0 request with none; both get 400.
    const auto two_hosts = exchange_raw(
        port, "GET /api/fast HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nHost: evil\r\n\r\n");
    ASSERT_EQ(two_hosts.size(), 1u);
    EXPECT_EQ(two_hosts[0].status, 400);
    const auto no_host = exchange_raw(port, "GET /api/fast HTTP/1.0\r\n\r\n");
    ASSERT_EQ(no_host.size(), 1u);
    EXPECT_EQ(no_host[0].status, 400);
}

TEST_F(ServerTest, RoutingAndValidationAnswersAreJsonWithThePrivateNetworkHeader) {
    struct Case {
        std::string method, path, content_type, body;
        int status;
    };
    // 422 covers malformed, empty, array, null-field and 100-deep nested bodies, and also a
    // text/plain type. application/problem+json and a missing Content-Type are read as JSON; only
    // those two 200s reach the handler.
    const Case cases[] = {
        {"GET", "/api/nothing", "", "", 404},
        {"GET", "/api/booking", "", "", 405},
        {"POST", "/api/booking", "application/json", "not json", 422},
        {"POST", "/api/booking", "application/json", "", 422},
        {"POST", "/api/booking", "text/plain", R"({"name":"a"})", 422},
        {"POST", "/api/booking", "application/json", R"({"name":null,"phone":"b","service_type":"c","preferred_date":"d"})", 422},
        {"POST", "/api/booking", "application/json", R"([1,2])", 422},
        {"POST", "/api/booking", "application/json", std::string(100, '[') + std::string(100, ']'), 422},
        {"POST", "/api/booking", "application/problem+json", R"({"name":"a","phone":"b","service_type":"c","preferred_date":"d"})", 200},
        {"POST", "/api/booking", "", R"({"name":"a","phone":"b","service_type":"c","preferred_date":"d"})", 200},
    };
    for (const auto& c : cases) {
        Headers headers{{"Origin", LISTED}};
        if (!c.content_type.empty()) headers.push_back({"Content-Type", c.content_type});
        const auto answer = request(c.method, c.path, headers, c.body);
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 40));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("access-control-allow-private-network"), "true");
        EXPECT_EQ(answer.header("access-control-allow-origin"), LISTED);
        const auto body = Json::parse(answer.body);
        // Validation failures list entries with type, msg and a loc starting at "body"; other
        // errors carry a single detail string.
        if (c.status == 422) {
            ASSERT_TRUE(body["detail"].is_array());
            for (const auto& entry : body["detail"]) {
                EXPECT_TRUE(entry["type"].is_string());
                EXPECT_EQ(entry["loc"][0], "body");
                EXPECT_TRUE(entry["msg"].is_string());
            }
        } else if (c.status != 200) {
            EXPECT_TRUE(body["detail"].is_string());
        }
    }
    EXPECT_EQ(handler_runs, 2);
}

TEST_F(ServerTest, HandlerFailuresBecomeErrorAnswersOrTheBareLastResort) {
    // error_answer passes back through the layers, so the 500 keeps both headers; an escaped
    // exception gets the bare last-resort 500 without them.
    const auto failed = request("POST", "/api/fail", {{"Origin", LISTED}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(Json::parse(failed.body), (Json{{"detail", "Failed to do the thing"}}));
    EXPECT_EQ(failed.header("access-control-allow-origin"), LISTED);
    EXPECT_EQ(failed.header("access-control-allow-private-network"), "true");

    const auto escaped = request("POST", "/api/throw", {{"Origin", LISTED}});
    EXPECT_EQ(escaped.status, 500);
    EXPECT_FALSE(escaped.has("access-control-allow-origin"));
    EXPECT_FALSE(escaped.has("access-control-allow-private-network"));
    EXPECT_EQ(request("GET", "/api/fast").status, 200);  // still serving
}

TEST_F(ServerTest, EveryRequestCountsAsActivity) {
    const std::vector<std::pair<std::string, Headers>> requests = {
        {"/api/fast", {}},
        {"/no/route", {}},
        {"/api/fast", {{"Origin", UNLISTED}}},
        {"/api/booking", {{"Origin", LISTED}, {"Access-Control-Request-Method", "POST"}}},
    };
    for (const auto& [path, headers] : requests) {
        // Reset before each request, so the check shows that this request moved the time, whatever
        // its outcome.
        last_activity = 0.0;
        const double before = wall_clock_seconds();
        request(path == "/api/booking" ? "OPTIONS" : "GET", path, headers);
        EXPECT_GE(last_activity.load(), before) << path;
    }
}

// Fifteen requests 100 ms apart last about 1.5 s, longer than the 1 s limit, so the watchdog ends
// early unless it sees each update from the event loop. Afterwards it must wait out close to the
// full second.
TEST_F(ServerTest, TheWatchdogThreadSeesRequestsRecordedOnTheEventLoop) {
    using Clock = std::chrono::steady_clock;
    last_activity = wall_clock_seconds();
    std::atomic<bool> requests_flowing{true};
    std::atomic<bool> ended_while_flowing{false};
    std::promise<Clock::time_point> ended;
    ShutdownHooks hooks;
    // Takes the place of shutting down: records whether requests were still being sent and when
    // the end came.
    hooks.end = [&](std::string_view, int) {
        ended_while_flowing = requests_flowing.load();
        ended.set_value(Clock::now());
    };
    // Polls every 10 ms against a 1 s idle limit.
    std::thread watchdog([&] { idle_watchdog(last_activity, hooks, 10ms, /*limit_seconds=*/1.0); });
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(request("GET", "/no/route").status, 404);
        std::this_thread::sleep_for(100ms);
    }
    const auto last_request = Clock::now();
    requests_flowing = false;
    const auto end = ended.get_future().get();
    watchdog.join();
    EXPECT_FALSE(ended_while_flowing);
    EXPECT_GE(end - last_request, 800ms);
}

TEST_F(ServerTest, ASlowHandlerHoldsUpNeitherTheLoopNorOtherRequests) {
    auto slow = std::async(std::launch::async, [this] { return request("GET", "/api/slow"); });
    // The 200 ms pause lets the slow request reach its 1.5 s handler before the fast one is sent.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(request("GET", "/api/fast").status, 200);
    EXPECT_FALSE(slow_finished) << "the fast answer had to wait for the slow handler";
    EXPECT_EQ(slow.get().status, 200);
}

TEST_F(ServerTest, AfterAnswerTasksRunInOrderOnceTheWholeAnswerIsSent) {
    namespace asio = boost::asio;
    // A raw socket lets the test hold off reading, and the 24 MiB answer cannot be written whole
    // while nobody reads.
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    const std::string text =
        "POST /api/tasks HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    asio::write(socket, asio::buffer(text));
    std::this_thread::sleep_for(500ms);  // the answer cannot have left whole yet
    EXPECT_FALSE(second_task_ran);
    const auto reading_started = std::chrono::steady_clock::now();
    std::string all;
    boost::system::error_code ec;
    char buffer[65536];
    // Reads until the server closes the connection, as Connection: close asks.
    while (!ec) {
        const size_t got = socket.read_some(asio::buffer(buffer), ec);
        all.append(buffer, got);
    }
    EXPECT_GT(all.size(), 24u * 1024 * 1024);
    // Waits up to 100 × 20 ms = 2 s for the tasks to run after the last byte.
    for (int i = 0; i < 100 && !second_task_ran; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(second_task_ran);
    // The first task cannot have started before the client began draining the answer.
    EXPECT_GE(task_started_at, reading_started);
}

TEST_F(ServerTest, OversizedRequestsAreRefusedAndPipelinedOnesAnsweredInTurn) {
    // A 20,000-byte header line must give 431.
    const std::string huge_header = "GET /api/fast HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nX-Big: " +
                                    std::string(20000, 'a') + "\r\n\r\n";
    auto answers = exchange_raw(port, huge_header);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 431);

    // The body is only announced, never sent; the 413 comes from Content-Length alone.
    const std::string big_body = "POST /api/booking HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n"
                                 "Content-Length: 40000000\r\n\r\n";
    answers = exchange_raw(port, big_body);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 413);

    const std::string one = "GET /api/fast HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n";
    // Three requests in one write must get three answers, each 200.
    answers = exchange_raw(port, one + one + one, 3);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers) EXPECT_EQ(answer.status, 200);
}

TEST_F(ServerTest, RefusalsAfterTheHeadersPassTheLayersThoseBeforeCarryWhatIsKnown) {
    const std::string head = "POST /api/booking HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nOrigin: ";
    struct Case {
        std::string why, bytes;
        int status;
        bool headers_read;  // the layers ran on the way in: activity, origin check
        bool granted;       // the listed origin may read the answer
    };
    // Once headers are read, the origin layer decides first. An oversized body from an unlisted
    // origin therefore gets 403, not 413, and a listed one keeps its grant even when
    // Content-Length precedes Origin. Oversized headers or an unreadable request line stop before
    // the layers, so there is no grant, yet the answer still has the private-network header and a
    // JSON detail.
    const Case cases[] = {
        {"body over the limit, announced before the Origin (as browsers order them)",
         "POST /api/booking HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nContent-Length: 40000000\r\n"
         "Origin: " +
             std::string(LISTED) + "\r\n\r\n",
         413, true, true},
        {"body over the limit, sent whole",
         head + LISTED + "\r\nContent-Length: 40000000\r\n\r\n" + std::string(40000000, 'x'), 413,
         true, true},
        {"broken chunked framing", head + LISTED + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         400, true, true},
        {"body over the limit from an unlisted origin",
         head + UNLISTED + "\r\nContent-Length: 40000000\r\n\r\n", 403, true, false},
        {"headers over the limit",
         head + LISTED + "\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431, false, false},
        {"unreadable request line",
         "GET /api/fast HTTP/9\r\nOrigin: " + std::string(LISTED) + "\r\n\r\n", 400, false, false},
    };
    for (const auto& c : cases) {
        last_activity = 0.0;
        const double before = wall_clock_seconds();
        const auto answers = exchange_raw(port, c.bytes);
        ASSERT_EQ(answers.size(), 1u) << c.why;
        const auto& answer = answers[0];
        EXPECT_EQ(answer.status, c.status) << c.why;
        EXPECT_EQ(answer.header("access-control-allow-private-network"), "true") << c.why;
        EXPECT_EQ(answer.header("access-control-allow-origin"), c.granted ? LISTED : "") << c.why;
        EXPECT_TRUE(Json::parse(answer.body)["detail"].is_string()) << c.why;
        if (c.headers_read) {
            EXPECT_GE(last_activity.load(), before) << c.why;
        }
    }
    // No refusal reached a handler, and the service goes on answering afterwards.
    EXPECT_EQ(handler_runs, 0);
    EXPECT_EQ(request("GET", "/api/fast").status, 200);
}

TEST_F(ServerTest, AnythingThrownGivesTheLastResortAndServingGoesOn) {
    struct Case {
        std::string method, path;
        Headers headers;
    };
    // Covered throws: a non-standard value from a handler, from a layer on the way in, from a
    // layer after a handler, and from a layer on an answer built on the loop.
    const Case cases[] = {
        {"POST", "/api/throw-value", {}},                    // a handler throws 42
        {"GET", "/api/fast", {{"X-Fault", "request"}}},      // a layer, on the event loop
        {"GET", "/api/fast", {{"X-Fault", "response"}}},     // a layer, after the handler
        {"GET", "/api/nothing", {{"X-Fault", "response"}}},  // a layer, answer made on the loop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " " + c.headers[0].second));
        ::testing::internal::CaptureStderr();
        const auto answer = request(c.method, c.path, c.headers);
        // Sent inside the capture, so the server is shown still serving before the log is read.
        EXPECT_EQ(request("GET", "/api/fast").status, 200);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(Json::parse(answer.body), (Json{{"detail", "Internal Server Error"}}));
        EXPECT_FALSE(answer.has("access-control-allow-private-network"));
        // Not swallowed: one line says what was caught.
        EXPECT_EQ(printed.rfind("[Agent Error] ", 0), 0u) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    }
    ::testing::internal::CaptureStderr();
    // A std::exception's message ends the logged line after ": ".
    request("POST", "/api/throw");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(": escaped\n"), std::string::npos) << printed;
}

TEST_F(ServerTest, BodiesAreReadAndCheckedOffTheEventLoop) {
    HeldBody::hold();
    auto held =
        std::async(std::launch::async, [this] { return request("POST", "/api/held", {}, "{}"); });
    ASSERT_TRUE(HeldBody::wait_until_waiting(5s));
    // While one body is still being checked, another connection is served.
    int status = 0;
    // The 3 s limit turns a blocked event loop into a failure instead of a hang.
    EXPECT_NO_THROW(status = send_request(port, "GET", "/api/nothing", {}, {}, 3s).status);
    EXPECT_EQ(status, 404);
    HeldBody::release();
    EXPECT_EQ(held.get().status, 200);
}

TEST_F(ServerTest, TheActivityTimeIsTheArrivalNotTheHandlersEnd) {
    last_activity = 0.0;
    const double before = wall_clock_seconds();
    EXPECT_EQ(request("GET", "/api/slow").status, 200);
    EXPECT_GE(last_activity.load(), before);
    // The handler sleeps 1.5 s, so an activity time more than 1 s before its end must have been
    // taken at arrival.
    EXPECT_LT(last_activity.load(), slow_ended_at.load() - 1.0);
}

TEST_F(ServerTest, NumbersTooLargeForADoubleReadAsTheLargestDouble) {
    // 1e400 and -2E+999 overflow a double and must read as the largest and lowest finite ones.
    // 16.0 keeps its decimal, the quoted "1e400" stays text, and the clamp also applies inside
    // arrays.
    const std::string body = R"({"name":"a","phone":"b","service_type":"c","preferred_date":"d",)"
                             R"("specs":{"cpu":1e400,"ram":-2E+999,"drive":16.0,"space":"1e400",)"
                             R"("crashes":[1e400,{"n":1}]}})";
    const auto answer = request("POST", "/api/booking", {}, body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string record = Json::parse(answer.body)["record"];
    EXPECT_NE(record.find("  - CPU: 1.7976931348623157e+308\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("  - RAM: -1.7976931348623157e+308\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("  - Drive: 16.0\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("  - Space: 1e400\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("  - Crashes: [1.7976931348623157e+308,{\"n\":1}]\r\n"),
              std::string::npos)
        << record;

    // Still a number where a text is required.
    const auto refused =
        request("POST", "/api/booking", {},
                R"({"name":"a","phone":1e400,"service_type":"c","preferred_date":"d"})");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(Json::parse(refused.body)["detail"][0]["loc"], Json::array({"body", "phone"}));

    // A number is never a key.
    const auto as_key =
        request("POST", "/api/booking", {},
                R"({"name":"a","phone":"b","service_type":"c","preferred_date":"d",)"
                R"("specs":{1e400:0}})");
    EXPECT_EQ(as_key.status, 422);
    EXPECT_EQ(Json::parse(as_key.body)["detail"][0]["type"], "json_invalid") << as_key.body;
}

// Two connections at most, so that the cap is reached with a handful of sockets.
class CappedServerTest : public ServerTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, which builds the server with these limits.
        limits.max_connections = 2;
        ServerTest::SetUp();
    }
};

TEST_F(CappedServerTest, PastTheCapTheOldestWaitingConnectionGivesWayNeverABusyOne) {
    namespace asio = boost::asio;
    // The oldest connection is busy in a handler; the younger one only waits for a request.
    auto slow = std::async(std::launch::async, [this] { return request("GET", "/api/slow"); });
    std::this_thread::sleep_for(300ms);
    asio::io_context context;
    asio::ip::tcp::socket idle(context);
    idle.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    std::this_thread::sleep_for(100ms);

    // This third connection passes the cap, so the server must close the waiting idle socket
    // rather than the busy one.
    EXPECT_EQ(request("GET", "/api/fast").status, 200);
    char byte = 0;
    // Starts as would_block, so it stays that way if the read never ends within 5 s.
    boost::system::error_code idle_end = asio::error::would_block;
    idle.async_read_some(asio::buffer(&byte, 1),
                         [&](boost::system::error_code ec, size_t) { idle_end = ec; });
    context.run_for(5s);
    EXPECT_TRUE(idle_end == asio::error::eof || idle_end == asio::error::connection_reset)
        << "the waiting connection was not closed: " << idle_end.message();
    EXPECT_EQ(slow.get().status, 200);

    // With every place taken by a request in a handler, a newcomer is turned away unanswered
    // and neither request in progress is cut off.
    auto first = std::async(std::launch::async, [this] { return request("GET", "/api/slow"); });
    auto second = std::async(std::launch::async, [this] { return request("GET", "/api/slow"); });
    std::this_thread::sleep_for(300ms);
    const int runs_before = handler_runs;
    EXPECT_TRUE(exchange_raw(port, "GET /api/fast HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n").empty());
    EXPECT_EQ(handler_runs, runs_before);
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(second.get().status, 200);
}

}  // namespace
}  // namespace nurvo::http_api
