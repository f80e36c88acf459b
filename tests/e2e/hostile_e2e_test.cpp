// Hostile requests against the real program over real sockets. Each must end in a clear 4xx
// answer or a closed connection; none may crash or stall the agent, leave descriptors behind
// or reach a handler. That no handler ran is shown by its side effects: no booking record,
// no call to the Gemini stand-in, the temporary files still there and the agent still alive.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "support/loopback_http_server.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

namespace nurvo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* ORIGIN = "https://care.nurvo.example";
const std::string BOOKING = R"({"name":"x","phone":"1","service_type":"s","preferred_date":"d"})";

// What came back on one connection: the statuses of the answers, in order, and whether the
// agent closed the connection (rather than the time running out).
struct Exchange {
    std::vector<int> statuses;
    std::vector<std::string> versions;  // "1.0" or "1.1", per answer
    bool closed = false;
    std::string raw;
};

// Reads the answers out of the bytes received; stops at the first thing that is not one.
void parse_answers(Exchange& exchange) {
    exchange.statuses.clear();
    exchange.versions.clear();
    std::string_view rest = exchange.raw;
    while (!rest.empty()) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        parser.eager(true);
        beast::error_code ec;
        while (!ec && !parser.is_done() && !rest.empty()) {
            const size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
        }
        if (!parser.is_done()) return;
        const auto& answer = parser.get();
        exchange.statuses.push_back(static_cast<int>(answer.result_int()));
        exchange.versions.push_back(answer.version() == 10 ? "1.0" : "1.1");
    }
}

// Sends `bytes` to the agent while reading whatever comes back, until the agent closes the
// connection, `limit` passes, or `answers` have come and the agent has not closed within
// `linger` after them. Writing stops quietly once the agent stops reading or closes: an
// answer before the end of a huge request is what some of these requests expect.
Exchange send_and_read(const std::string& bytes, size_t answers = 1,
                       std::chrono::milliseconds linger = 0ms,
                       std::chrono::milliseconds limit = 60s) {
    Exchange result;
    const int fd = connect_nonblocking(8000);
    size_t sent = 0;
    bool writing = !bytes.empty();
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool lingering = false;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&wait, 1, 20) <= 0) continue;
        if (wait.revents & POLLOUT) {
            const ssize_t n = ::send(fd, bytes.data() + sent,
                                     std::min<size_t>(bytes.size() - sent, 1 << 20), MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;
            if (sent == bytes.size()) writing = false;
        }
        if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                result.raw.append(buffer, static_cast<size_t>(n));
                parse_answers(result);
                if (!lingering && result.statuses.size() >= answers) {
                    lingering = true;
                    deadline = std::min(deadline, std::chrono::steady_clock::now() + linger);
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                result.closed = true;
                break;
            }
        }
    }
    ::close(fd);
    parse_answers(result);
    return result;
}

std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::string>& header_lines, const std::string& body,
                         bool with_length = true) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& line : header_lines) text += line + "\r\n";
    if (with_length) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string chunk_size(size_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", size);
    return text;
}

size_t open_descriptors(int pid) {
    size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

// The fewest descriptors seen over a short while: the telemetry thread opens sockets of its
// own now and then.
size_t settled_descriptors(int pid) {
    size_t fewest = SIZE_MAX;
    for (int i = 0; i < 10; ++i) {
        fewest = std::min(fewest, open_descriptors(pid));
        std::this_thread::sleep_for(50ms);
    }
    return fewest;
}

class HostileE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        wait_until_port_free();
        // A file that the clean-up would delete if it ever ran for one of these requests.
        temp_canary_ = temp_.path() / "canary.tmp";
        std::ofstream(temp_canary_) << "keep";
        AgentLaunch launch;
        launch.working_directory = work_.path();
        launch.settings_json = test_settings({ORIGIN}, {{"gemini_base_url", gemini_.url("")}});
        launch.environment = {{"TEMP", temp_.path().string()}, {"TMP", temp_.path().string()}};
        agent_.emplace(launch);
        ASSERT_TRUE(agent_->wait_until_serving()) << agent_->output();
    }

    void expect_no_handler_ran() {
        EXPECT_FALSE(std::filesystem::exists(work_.path() / "support_requests.txt"));
        EXPECT_EQ(gemini_.request_count(), 0u);
        EXPECT_TRUE(std::filesystem::exists(temp_canary_));
        EXPECT_FALSE(agent_->wait_for_exit(0ms).has_value()) << agent_->output();
        EXPECT_EQ(send_request(8000, "GET", "/api/nothing").status, 404);
    }

    std::string bookings() const {
        std::ifstream in(work_.path() / "support_requests.txt", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    TempFolder work_;
    TempFolder temp_;
    std::filesystem::path temp_canary_;
    LoopbackHttpServer gemini_{[](const RecordedRequest&) {
        StandInResponse answer;
        answer.body = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})";
        return answer;
    }};
    std::optional<AgentProcess> agent_;
};

// Every route of the agent, as the page calls it.
const std::pair<std::string, std::string> ROUTES[] = {
    {"GET", "/api/pc-check"},
    {"POST", "/api/optimize"},
    {"POST", "/api/diagnose"},
    {"POST", "/api/request-support"},
    {"POST", "/api/launch-ultraviewer"},
};

TEST_F(HostileE2E, ForeignSitesAndReboundNamesReachNoRoute) {
    // A simple cross-site request needs no preflight: the browser sends it and only hides the
    // answer. The refusal must come before the handler.
    const std::vector<std::vector<std::string>> foreign = {
        {"Host: 127.0.0.1:8000", "Origin: https://evil.example", "Content-Type: text/plain"},
        {"Host: 127.0.0.1:8000", "Origin: https://evil.example"},
        {"Host: 127.0.0.1:8000", "Origin: null", "Content-Type: text/plain"},
        {"Host: localhost:8000", "Origin: http://localhost:8000"},
        {"Host: rebound.evil.example:8000", "Origin: http://rebound.evil.example:8000"},
        {"Host: rebound.evil.example:8000"},
        {"Host: 127.0.0.1:8000", "Origin: https://care.nurvo.example",
         "Origin: https://evil.example"},
    };
    for (const auto& [method, path] : ROUTES) {
        for (const auto& headers : foreign) {
            const std::string body = path == "/api/diagnose" ? R"({"message":"hi"})" : BOOKING;
            auto lines = headers;
            lines.push_back("Connection: close");
            const auto answer = send_and_read(request_text(method, path, lines, body));
            SCOPED_TRACE(method + " " + path + " with " + headers.back());
            ASSERT_EQ(answer.statuses.size(), 1u) << answer.raw;
            EXPECT_GE(answer.statuses[0], 400);
            EXPECT_LT(answer.statuses[0], 500);
            EXPECT_EQ(answer.raw.find("Access-Control-Allow-Origin"), std::string::npos);
        }
    }
    std::this_thread::sleep_for(3500ms);  // past the delayed exit an optimize run would queue
    expect_no_handler_ran();
}

TEST_F(HostileE2E, MalformedOversizedAndOddRequestsGetA4xxOrAClosedConnection) {
    const std::string host = "Host: 127.0.0.1:8000";
    const std::string json = "Content-Type: application/json";
    std::string nested(100000, '[');
    nested += std::string(100000, ']');
    const std::string nested_object =
        R"({"name":)" + std::string(100000, '{') + std::string(100000, '}') + "}";
    std::string picture = R"({"message":"see picture","image_data":"data:image/png;base64,)";
    picture += std::string(100 * 1024 * 1024, 'A') + R"("})";
    std::string many_headers;
    for (int i = 0; i < 1000; ++i)
        many_headers += "X-Filler-" + std::to_string(i) + ": 0123456789\r\n";
    std::string huge_chunked = request_text("POST", "/api/request-support",
                                            {host, json, "Transfer-Encoding: chunked"}, "", false);
    for (int i = 0; i < 40; ++i) huge_chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    huge_chunked += "0\r\n\r\n";

    struct Case {
        std::string name;
        std::string bytes;
        int status;  // 0: a closed connection without an answer is the only right outcome
    };
    const std::vector<Case> cases = {
        {"request line of 100 KB",
         "GET /api/pc-check?" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n\r\n",
         431},
        {"1,000 small headers",
         "GET /api/pc-check HTTP/1.1\r\n" + host + "\r\n" + many_headers + "\r\n", 431},
        {"booking body over the limit, chunked", huge_chunked, 413},
        {"100 MB base64 picture", request_text("POST", "/api/diagnose", {host, json}, picture),
         413},
        {"Content-Length and Transfer-Encoding",
         request_text("POST", "/api/request-support",
                      {host, json, "Content-Length: 4", "Transfer-Encoding: chunked"},
                      chunk_size(BOOKING.size()) + "\r\n" + BOOKING + "\r\n0\r\n\r\n", false),
         400},
        {"two Content-Length values",
         request_text(
             "POST", "/api/request-support",
             {host, json, "Content-Length: 2", "Content-Length: " + std::to_string(BOOKING.size())},
             BOOKING, false),
         400},
        {"negative Content-Length",
         request_text("POST", "/api/request-support", {host, json, "Content-Length: -1"}, BOOKING,
                      false),
         400},
        {"chunk size that is not hex",
         request_text("POST", "/api/request-support", {host, json, "Transfer-Encoding: chunked"},
                      "zz\r\n" + BOOKING + "\r\n0\r\n\r\n", false),
         400},
        {"chunk size that overflows",
         request_text("POST", "/api/request-support", {host, json, "Transfer-Encoding: chunked"},
                      "fffffffffffffffffffff\r\n" + BOOKING + "\r\n0\r\n\r\n", false),
         400},
        {"chunk without its line end",
         request_text("POST", "/api/request-support", {host, json, "Transfer-Encoding: chunked"},
                      chunk_size(BOOKING.size()) + "\r\n" + BOOKING + "XX0\r\n\r\n", false),
         400},
        {"NUL in a header value",
         request_text("POST", "/api/request-support", {host, json, std::string("X-Note: a\0b", 11)},
                      BOOKING),
         400},
        {"NUL in a header name",
         request_text("POST", "/api/request-support", {host, json, std::string("X-\0Note: ab", 11)},
                      BOOKING),
         400},
        {"booking that is not UTF-8",
         request_text("POST", "/api/request-support", {host, json},
                      "{\"name\":\"\xC3\x28\",\"phone\":\"1\",\"service_type\":\"s\",\"preferred_"
                      "date\":\"d\"}"),
         422},
        {"diagnosis nested 100,000 deep",
         request_text("POST", "/api/diagnose", {host, json},
                      R"({"message":"x","history":)" + nested + "}"),
         422},
        {"booking nested 100,000 deep",
         request_text("POST", "/api/request-support", {host, json}, nested_object), 422},
        {"unknown method on a route", request_text("BREW", "/api/request-support", {host}, BOOKING),
         405},
        {"method in lower case",
         request_text("post", "/api/request-support", {host, json}, BOOKING), 405},
        {"unknown method elsewhere", request_text("PROPFIND", "/api/", {host}, ""), 404},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
        {"HTTP/0.9 request", "GET /api/pc-check\r\n\r\n", 400},
        {"binary noise",
         std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
        {"body shorter than declared",
         request_text("POST", "/api/request-support", {host, json, "Content-Length: 500"}, BOOKING,
                      false),
         0},
    };

    const bool linux_program = !AgentProcess::under_wine();
    const size_t descriptors_before = linux_program ? settled_descriptors(agent_->pid()) : 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A request that announces more body than it sends is left to the read time-out; do
        // not wait that long, only make sure nothing was answered.
        const bool short_body = c.name == "body shorter than declared";
        const auto answer =
            short_body ? send_and_read(c.bytes, 1, 0ms, 2s) : send_and_read(c.bytes, 1, 1s);
        if (c.status == 0) {
            EXPECT_TRUE(answer.statuses.empty()) << answer.raw.substr(0, 300);
            EXPECT_TRUE(answer.closed || short_body);
        } else {
            ASSERT_EQ(answer.statuses.size(), 1u) << answer.raw.substr(0, 300);
            EXPECT_EQ(answer.statuses[0], c.status) << answer.raw.substr(0, 300);
            if (c.status != 422 && c.status != 404 && c.status != 405) {
                // A request that could not be read whole leaves nothing to read the next from.
                EXPECT_TRUE(answer.closed);
            }
        }
        EXPECT_EQ(send_request(8000, "GET", "/api/nothing").status, 404) << "after " << c.name;
    }
    expect_no_handler_ran();
    if (linux_program) {
        // The short-body connection waits out the agent's read time-out before it is let go.
        std::this_thread::sleep_for(500ms);
        EXPECT_LE(settled_descriptors(agent_->pid()), descriptors_before + 1);
    }
}

TEST_F(HostileE2E, OldAndPipelinedRequestsAreAnsweredInTurnAndNoFurther) {
    const std::string host = "Host: 127.0.0.1:8000\r\n";
    const std::string booking =
        request_text("POST", "/api/request-support",
                     {"Host: 127.0.0.1:8000", "Content-Type: application/json"}, BOOKING);

    // HTTP/1.0 without keep-alive: one answer in 1.0, then the agent closes.
    const auto old = send_and_read("GET /api/nothing HTTP/1.0\r\n" + host + "\r\n", 1, 2s);
    ASSERT_EQ(old.statuses, std::vector<int>{404});
    EXPECT_EQ(old.versions[0], "1.0");
    EXPECT_TRUE(old.closed);

    // Pipelined requests of every kind are answered in the order sent; the invalid one in the
    // middle costs only its own answer.
    const auto pipelined = send_and_read(
        booking + request_text("POST", "/api/request-support", {"Host: 127.0.0.1:8000"}, "{oops") +
            "GET /api/nothing HTTP/1.1\r\n" + host + "\r\n" + "OPTIONS /api/diagnose HTTP/1.1\r\n" +
            host +
            "Origin: https://evil.example\r\n"
            "Access-Control-Request-Method: POST\r\n\r\n" +
            booking + "GET /api/nothing HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
        6, 2s);
    EXPECT_EQ(pipelined.statuses, (std::vector<int>{200, 422, 404, 403, 200, 404}))
        << pipelined.raw.substr(0, 2000);
    EXPECT_TRUE(pipelined.closed);

    // Nothing after a request that closes the connection is read, let alone run.
    const auto after_close = send_and_read(
        "GET /api/nothing HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n" + booking, 1, 2s);
    EXPECT_EQ(after_close.statuses, std::vector<int>{404});
    EXPECT_TRUE(after_close.closed);
    const auto old_then_booking =
        send_and_read("GET /api/nothing HTTP/1.0\r\n" + host + "\r\n" + booking, 1, 2s);
    EXPECT_EQ(old_then_booking.statuses, std::vector<int>{404});

    std::this_thread::sleep_for(200ms);
    const std::string log = bookings();
    size_t records = 0;
    for (size_t at = log.find("[성      함] x\r\n"); at != std::string::npos;
         at = log.find("[성      함] x\r\n", at + 1)) {
        ++records;
    }
    EXPECT_EQ(records, 2u) << log;
    EXPECT_FALSE(agent_->wait_for_exit(0ms).has_value());
}

}  // namespace
}  // namespace nurvo::testing
