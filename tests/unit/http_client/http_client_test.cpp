/*
 * Checks the platform HTTP client, http_send and http_download_to_file, against a loopback server
 * whose handler returns a scripted answer: plain, large, chunked, redirected, trickled, stalled or
 * cut short. Each test starts its own server, sends through the small get() builder and checks
 * both the answer and the requests the server recorded. Failing calls run through error_text_of,
 * which runs them on another thread and destroys the server if they hang. The error texts must
 * name the URL but never the value of the key header.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/system_error_text.h"
#include "runtime/ascii_case.h"
#include "support/loopback_http_server.h"
#include "support/temp_folder.h"

namespace nurvo::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::pattern_bytes;
using testing::RecordedRequest;
using testing::StandInResponse;

// Sent as a header value; the error-text tests require that no failure message contains it.
constexpr const char* SECRET = "AIzaSy-secret-key-value-0123456789";

StandInResponse answer_with(int status, std::string body) {
    StandInResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Leaves the method unset; GetCarriesNoBody shows the request then goes out as a GET without a
// body.
HttpRequest get(std::string url, std::chrono::milliseconds timeout = 30s,
                std::vector<HttpHeader> headers = {}) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    request.headers = std::move(headers);
    return request;
}

/// Runs `call`, which is expected to throw SystemError, and answers the error's text. A call
/// still blocked after 20 seconds fails the test; stopping the server then frees it.
std::string error_text_of(std::optional<LoopbackHttpServer>& server,
                          const std::function<void()>& call) {
    // The call runs on its own thread, with its own copy of `call`, so a hang cannot block the
    // test. "<no error>" marks a call that returned, which the callers reject; any exception other
    // than SystemError comes out of get() below.
    auto outcome = std::async(std::launch::async, [call]() -> std::string {
        try {
            call();
        } catch (const SystemError& error) {
            return error.what();
        }
        return "<no error>";
    });
    // Destroying the server closes its connections, so the blocked call returns and get() cannot
    // wait forever.
    if (outcome.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the call was still waiting after 20 s";
        server.reset();
    }
    return outcome.get();
}

TEST(HttpSend, AnswersStatusAndWholeBodyWhateverTheStatus) {
    struct Case {
        const char* name;
        StandInResponse response;
        int status;
        std::string body;
    };
    // Produces the body piece by piece from its offset, 1000 bytes at a time; the empty piece at
    // offset 300000 ends it, so 300 pieces in all.
    StandInResponse chunked;
    chunked.body_source = [](std::uint64_t offset) {
        return offset < 300000 ? pattern_bytes(offset, 1000) : std::string();
    };
    const Case cases[] = {
        {"small", answer_with(200, "hello"), 200, "hello"},
        {"not found", answer_with(404, R"({"error":"missing"})"), 404, R"({"error":"missing"})"},
        {"server error, empty", answer_with(503, ""), 503, ""},
        {"large", StandInResponse::sized_body(2500000), 200, pattern_bytes(0, 2500000)},
        {"chunked", chunked, 200, pattern_bytes(0, 300000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case; the handler returns a copy of the case's response on each
        // request.
        LoopbackHttpServer server([&](const RecordedRequest&) { return c.response; });
        const HttpResponse response = http_send(get(server.url("/x")));
        EXPECT_EQ(response.status, c.status);
        // The sizes are compared first so a mismatch prints two numbers; the content check uses
        // EXPECT_TRUE so megabytes of body are never printed.
        EXPECT_EQ(response.body.size(), c.body.size());
        EXPECT_TRUE(response.body == c.body);
    }
}

TEST(HttpSend, DeliversMethodTargetHeadersAndBodyExactly) {
    // Non-ASCII text, a large pattern body and a query string in the target must all reach the
    // server byte for byte.
    const std::string json = R"({"fields":{"name":{"stringValue":"PC-01 한글"}}})";
    const std::string large = pattern_bytes(7, 3000000);
    struct Case {
        std::string method;
        std::string body;
    };
    for (const Case& c : {Case{"PATCH", json}, Case{"POST", json}, Case{"POST", large}}) {
        SCOPED_TRACE(c.method + " of " + std::to_string(c.body.size()) + " bytes");
        LoopbackHttpServer server([](const RecordedRequest&) { return answer_with(200, "{}"); });
        HttpRequest request;
        request.method = c.method;
        request.url = server.url("/v1/projects/p/documents/d?updateMask.fieldPaths=a&t=2");
        request.headers = {{"x-goog-api-key", SECRET}, {"Content-Type", "application/json"}};
        request.body = c.body;
        EXPECT_EQ(http_send(request).status, 200);

        // One request per send: no retry and no extra request.
        ASSERT_EQ(server.request_count(), 1u);
        const RecordedRequest seen = server.requests().front();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.target, "/v1/projects/p/documents/d?updateMask.fieldPaths=a&t=2");
        EXPECT_EQ(seen.header("x-goog-api-key"), SECRET);
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        // The length header must match exactly, also for the 3000000-byte body.
        EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_TRUE(seen.body == c.body);
    }
}

TEST(HttpSend, GetCarriesNoBody) {
    LoopbackHttpServer server([](const RecordedRequest&) { return answer_with(200, "ok"); });
    http_send(get(server.url("/__down?bytes=5&t=0")));
    const RecordedRequest seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/__down?bytes=5&t=0");
    EXPECT_TRUE(seen.body.empty());
    // Neither a body nor chunked framing for a GET.
    EXPECT_FALSE(seen.has_header("Transfer-Encoding"));
}

// A 301 with its own body, then a 302 to a target with a query string: only the final body is
// answered, and the server sees all three requests.
TEST(HttpSend, FollowsRedirectsAndKeepsOnlyTheLastBody) {
    LoopbackHttpServer server([](const RecordedRequest& request) {
        if (request.target == "/first") {
            StandInResponse moved = StandInResponse::redirect("/second", 301);
            moved.body = "moved permanently";
            return moved;
        }
        if (request.target == "/second") return StandInResponse::redirect("/final?q=1", 302);
        return answer_with(200, "the real body");
    });
    const HttpResponse response = http_send(get(server.url("/first")));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "the real body");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].target, "/second");
    EXPECT_EQ(seen[2].target, "/final?q=1");
}

TEST(HttpSend, SlowButSteadyAnswerOutlastsTheTimeOut) {
    // About 2 s in all, but never more than 100 ms without data, against a 500 ms time-out.
    LoopbackHttpServer server([](const RecordedRequest&) {
        // A 200 ms start, then 20 pieces 100 ms apart, about 2 s in all. With a 500 ms limit the
        // test passes only if the limit applies to each gap without data, not to the whole
        // exchange.
        StandInResponse response = answer_with(200, pattern_bytes(0, 20000));
        response.delay = 200ms;
        response.trickle_pieces = 20;
        response.piece_interval = 100ms;
        return response;
    });
    const HttpResponse response = http_send(get(server.url("/slow"), 500ms));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, pattern_bytes(0, 20000));
}

// The first two cases leave the connection open and silent, so they must end as time-outs; the
// third closes the connection after 50000 of the 100000 announced bytes and needs only a
// URL-naming error.
TEST(HttpSend, FailuresThrowTextsNamingTheUrlButNoHeaderValue) {
    struct Case {
        const char* name;
        std::function<StandInResponse()> answer;
        bool is_time_out;
    };
    const Case cases[] = {
        {"no answer at all",
         [] {
             StandInResponse response;
             response.never_answer = true;
             return response;
         },
         true},
        {"stall in the middle of the body",
         [] {
             StandInResponse response = answer_with(200, pattern_bytes(0, 50000));
             response.declared_length = 100000;
             response.hold_after_body = true;
             return response;
         },
         true},
        {"connection closed before the announced length",
         [] {
             StandInResponse response = answer_with(200, pattern_bytes(0, 50000));
             response.declared_length = 100000;
             return response;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LoopbackHttpServer> server;
        // An optional so error_text_of can destroy the server if the call hangs.
        server.emplace([&](const RecordedRequest&) { return c.answer(); });
        const std::string url = server->url("/stall");
        const auto started = std::chrono::steady_clock::now();
        const std::string text = error_text_of(server, [&] {
            http_send(get(url, 500ms, {{"x-goog-api-key", SECRET}}));
        });
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_NE(text, "<no error>");
        EXPECT_NE(text.find(url), std::string::npos) << text;
        EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
        // A time-out must say so, in any letter case, and must have waited close to the 500 ms
        // limit; 450 ms leaves room for clock coarseness.
        if (c.is_time_out) {
            EXPECT_NE(to_lower_ascii(text).find("time"), std::string::npos) << text;
            EXPECT_GE(waited, 450ms);
        }
    }
}

TEST(HttpSend, RefusedConnectionThrowsAClearText) {
    std::string url;
    {
        // The server is gone when the block ends, so its URL points at a port where nothing
        // listens.
        LoopbackHttpServer gone([](const RecordedRequest&) { return StandInResponse{}; });
        url = gone.url("/nobody-listens");
    }
    try {
        http_send(get(url, 2000ms, {{"x-goog-api-key", SECRET}}));
        FAIL() << "no error";
    } catch (const SystemError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(url), std::string::npos) << text;
        EXPECT_NE(to_lower_ascii(text).find("connect"), std::string::npos) << text;
        EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
    }
}

// Each test gets a fresh temporary folder, so the destination file does not exist until a test
// creates it.
class HttpDownload : public ::testing::Test {
  protected:
    testing::TempFolder folder{"nurvo_download"};
    std::filesystem::path destination = folder.path() / "AnyDesk.exe";
};

TEST_F(HttpDownload, WritesTheWholeBodyOfA200ReplacingAnOldFile) {
    // The old file is larger than the download: 3000000 against 2500001 bytes. If the download
    // only overwrote it in place, its size would stay 3000000.
    write_file(destination, std::string(3000000, 'o'));
    LoopbackHttpServer server([](const RecordedRequest& request) {
        if (request.target == "/download") return StandInResponse::redirect("/files/AnyDesk.exe");
        return StandInResponse::sized_body(2500001);
    });
    // The first target redirects, so the file must hold the body of the final answer.
    EXPECT_EQ(http_download_to_file(get(server.url("/download")), destination), 200);
    const std::string content = read_file(destination);
    EXPECT_EQ(content.size(), 2500001u);
    EXPECT_TRUE(content == pattern_bytes(0, 2500001));
}

TEST_F(HttpDownload, EmptyBodyOf200StillMakesTheFile) {
    LoopbackHttpServer server([](const RecordedRequest&) { return answer_with(200, ""); });
    EXPECT_EQ(http_download_to_file(get(server.url("/empty")), destination), 200);
    ASSERT_TRUE(path_exists(destination));
    EXPECT_EQ(read_file(destination), "");
}

// The body of a non-200 answer is never written: the status comes back and no file appears.
TEST_F(HttpDownload, OtherStatusesWriteNoFile) {
    for (const int status : {404, 500, 403}) {
        LoopbackHttpServer server(
            [&](const RecordedRequest&) { return answer_with(status, "<html>not here</html>"); });
        EXPECT_EQ(http_download_to_file(get(server.url("/AnyDesk.exe")), destination), status);
        EXPECT_FALSE(path_exists(destination));
    }
}

TEST_F(HttpDownload, StreamsToTheFileAsDataArrivesAndThrowsWhenItStops) {
    // The first 200000 of 1000000 bytes arrive, then the server goes silent for good.
    std::optional<LoopbackHttpServer> server;
    // Announces 1000000 bytes, sends 25 pieces of 8000 bytes up to 200000, then keeps the
    // connection open without sending more.
    server.emplace([](const RecordedRequest&) {
        StandInResponse response;
        response.declared_length = 1000000;
        response.body_source = [](std::uint64_t offset) {
            return offset < 200000 ? pattern_bytes(offset, 8000) : std::string();
        };
        response.hold_after_body = true;
        return response;
    });
    const std::string url = server->url("/AnyDesk.exe");

    // While the download waits for more, the bytes so far must already be in the file.
    std::atomic<bool> download_ended{false};
    std::atomic<bool> seen_in_file_while_waiting{false};
    // Polls every 20 ms; a read that fails because the file does not exist yet is ignored.
    std::thread watcher([&] {
        while (!download_ended) {
            try {
                // download_ended is checked again after the read, so a file seen only after the
                // download ended does not count.
                if (read_file(destination).size() == 200000 && !download_ended) {
                    seen_in_file_while_waiting = true;
                    return;
                }
            } catch (const SystemError&) {
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    // download_ended is set on both paths so the watcher's loop ends either way.
    const std::string text = error_text_of(server, [&] {
        try {
            http_download_to_file(get(url, 1500ms), destination);
        } catch (...) {
            download_ended = true;
            throw;
        }
        download_ended = true;
    });
    watcher.join();

    EXPECT_TRUE(seen_in_file_while_waiting);
    EXPECT_NE(to_lower_ascii(text).find("time"), std::string::npos) << text;
    // The download fails after its 1500 ms limit, and the 200000 bytes already written stay in the
    // file.
    ASSERT_TRUE(path_exists(destination));
    EXPECT_TRUE(read_file(destination) == pattern_bytes(0, 200000));
}

}  // namespace
}  // namespace nurvo::platform
