#include "support/support_request.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

using http_api::Json;

SupportRequest booking(Json body) {
    http_api::ValidationProblems problems;
    auto request = SupportRequest::from_json(body, problems);
    EXPECT_TRUE(request.has_value()) << http_api::validation_detail(problems).dump();
    return request.value_or(SupportRequest{});
}

const Json BASE = {{"name", "홍길동"},
                   {"phone", "010-1234-5678"},
                   {"service_type", "출장 수리"},
                   {"preferred_date", "2026-12-20 오후"}};

TEST(SupportRecord, FifteenLinesWithCrLfAndHardwareFactsByType) {
    Json body = BASE;
    body["message"] = "부팅이 안 됩니다\n도와주세요";
    body["specs"] = {{"cpu", "i5-8250U"}, {"ram", 16}, {"drive", ""}, {"space", 15.8},
                     {"crashes", true}, {"other", "ignored"}};
    const std::string expected =
        "==================================================\r\n"
        "[접수 일시] 2026-12-15 09:05:03\r\n"
        "[신청 항목] 출장 수리\r\n"
        "[성      함] 홍길동\r\n"
        "[연 락 처] 010-1234-5678\r\n"
        "[희망 일시] 2026-12-20 오후\r\n"
        "[고객 메시지] 부팅이 안 됩니다\r\n도와주세요\r\n"
        "[검사된 하드웨어 사양]\r\n"
        "  - CPU: i5-8250U\r\n"
        "  - RAM: 16\r\n"
        "  - Drive: \r\n"
        "  - Space: 15.8\r\n"
        "  - Crashes: true\r\n"
        "==================================================\r\n"
        "\r\n";
    EXPECT_EQ(format_support_record(booking(body), "2026-12-15 09:05:03"), expected);
}

TEST(SupportRecord, AbsentMessageAndSpecsAndWholeRealsAndLoneCarriageReturns) {
    Json body = BASE;
    body["name"] = "a\rb";
    std::string record = format_support_record(booking(body), "t");
    EXPECT_NE(record.find("[고객 메시지] \r\n"), std::string::npos);
    EXPECT_NE(record.find("[성      함] a\rb\r\n"), std::string::npos);
    for (const char* line : {"CPU", "RAM", "Drive", "Space", "Crashes"}) {
        EXPECT_NE(record.find(std::string("  - ") + line + ": -\r\n"), std::string::npos) << line;
    }
    body["specs"] = {{"ram", 16.0}, {"cpu", nullptr}};
    record = format_support_record(booking(body), "t");
    EXPECT_NE(record.find("  - RAM: 16.0\r\n"), std::string::npos);
    EXPECT_NE(record.find("  - CPU: null\r\n"), std::string::npos);
}

TEST(SupportRecord, TimestampIsZeroPadded) {
    std::tm local{};
    local.tm_year = 2027 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    EXPECT_EQ(format_booking_timestamp(local), "2027-01-02 03:04:05");
}

TEST(SupportRequestBody, RequiredTextsAndNullRefusedEverywhere) {
    const std::pair<Json, size_t> cases[] = {
        {Json::object(), 4},
        {Json{{"name", "a"}, {"phone", 10}, {"service_type", "c"}, {"preferred_date", "d"}}, 1},
        {[] { Json b = BASE; b["message"] = nullptr; return b; }(), 1},
        {[] { Json b = BASE; b["specs"] = nullptr; return b; }(), 1},
        {[] { Json b = BASE; b["specs"] = "16GB"; return b; }(), 1},
    };
    for (const auto& [body, problem_count] : cases) {
        http_api::ValidationProblems problems;
        EXPECT_FALSE(SupportRequest::from_json(body, problems)) << body.dump();
        EXPECT_EQ(problems.size(), problem_count) << body.dump();
    }
}

TEST(RequestSupport, ConcurrentBookingsReachTheLogWholeAndFailuresStillAnswerSuccess) {
    testing::TempFolder folder;
    const auto log = folder.path() / "support_requests.txt";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Json body = BASE;
            body["message"] = std::string(3000, static_cast<char>('a' + t));
            for (int i = 0; i < 25; ++i) request_support(booking(body), log);
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string content = platform::read_file(log);
    const std::string separator = "==================================================\r\n";
    size_t records = 0;
    for (size_t at = 0; (at = content.find("[고객 메시지] ", at)) != std::string::npos; ++at) {
        ++records;
        const size_t value = at + std::string("[고객 메시지] ").size();
        const char letter = content[value];
        EXPECT_EQ(content.substr(value, 3000), std::string(3000, letter)) << "a record was split";
    }
    EXPECT_EQ(records, 200u);
    EXPECT_EQ(content.rfind(separator, 0), 0u);

    const auto answer = request_support(booking(BASE), folder.path() / "no_such_folder" / "log.txt");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body.dump(),
              R"({"status":"success","message":"수리 예약이 정상 접수되었습니다.","logged_locally":true})");
}

}  // namespace
}  // namespace nurvo
