#include "telemetry/agent_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "runtime/agent_config.h"

namespace nurvo::telemetry {
namespace {

using Json = nlohmann::json;
constexpr const char* KEY = "AIzaLoopTestKey-0123456789abcdefghijklm";

// A scripted world for the loop: latencies per cycle, canned answers, everything recorded.
struct FakeWorld {
    std::deque<double> latencies;
    double speed = 40.0;
    int speed_measurements = 0;
    int status = 200;
    std::string answer_body = "{}";
    std::vector<platform::HttpRequest> uploads;
    std::vector<std::string> lines;
    std::optional<std::string> anydesk_id;

    TelemetryEnvironment environment() {
        TelemetryEnvironment env;
        env.device_id = "device_1577079553";
        env.api_key = KEY;
        env.firestore_base_url = "http://127.0.0.1:9000";
        env.config = Json::object();
        env.system_volume = "/";
        env.read_cpu_usage = [](double interval) {
            EXPECT_EQ(interval, 1.0);
            return 12.5;
        };
        env.read_memory_usage = [] { return platform::MemoryUsage{8ull << 30, 40.0}; };
        env.read_disk_usage = [](const std::string& path) {
            EXPECT_EQ(path, "/");
            return platform::DiskUsage{536870912000ull, 429496729600ull, 107374182400ull, 80.0};
        };
        env.get_network_latency = [this] {
            const double latency = latencies.empty() ? 20.3 : latencies.front();
            if (!latencies.empty()) latencies.pop_front();
            return latency;
        };
        env.get_download_speed_mbps = [this] {
            ++speed_measurements;
            return speed;
        };
        env.get_local_ip = [] { return std::string("192.168.0.7"); };
        env.get_host_name = [] { return std::string("DESKTOP-홍길동"); };
        env.get_os_info = [] { return std::string("Windows 10"); };
        env.get_anydesk_id = [this] { return anydesk_id; };
        env.wall_clock_seconds = [] { return 1765790000.1239; };
        env.send = [this](const platform::HttpRequest& request) {
            uploads.push_back(request);
            return platform::HttpResponse{status, answer_body};
        };
        env.print = [this](std::string_view line) { lines.emplace_back(line); };
        env.sleep = [](std::chrono::duration<double>) {};
        return env;
    }

    Json last_fields() const { return Json::parse(uploads.back().body)["fields"]; }
};

TEST(TelemetryCycle, UploadsTheFifteenFieldDocumentToTheDevicePath) {
    FakeWorld world;
    auto env = world.environment();
    LoopState state;
    run_telemetry_cycle(env, state);

    ASSERT_EQ(world.uploads.size(), 1u);
    const auto& request = world.uploads[0];
    EXPECT_EQ(request.method, "PATCH");
    EXPECT_EQ(request.url,
              "http://127.0.0.1:9000/v1/projects/nurvo-studio/databases/(default)/documents/"
              "nurvo_care_devices/device_1577079553?key=" + std::string(KEY));
    EXPECT_EQ(request.timeout, std::chrono::seconds(5));
    EXPECT_EQ(request.body,
              R"({"fields":{"device_id":{"stringValue":"device_1577079553"},)"
              R"("hostname":{"stringValue":"DESKTOP-홍길동"},"os_info":{"stringValue":"Windows 10"},)"
              R"("ip_address":{"stringValue":"192.168.0.7"},"cpu_usage":{"doubleValue":12.5},)"
              R"("ram_usage":{"doubleValue":40.0},"disk_usage":{"doubleValue":80.0},)"
              R"("disk_total_gb":{"doubleValue":500.0},"disk_free_gb":{"doubleValue":100.0},)"
              R"("latency":{"doubleValue":20.3},"download_speed_mbps":{"doubleValue":40.0},)"
              R"("health_score":{"integerValue":"100"},"status":{"stringValue":"🟢 정상"},)"
              R"("anydesk_id":{"stringValue":""},"last_updated":{"integerValue":"1765790000123"}}})");
    EXPECT_EQ(world.lines, (std::vector<std::string>{
                               "[Agent] Measuring internet download speed...",
                               "[Agent] Internet download speed: 40.0 Mbps",
                               "[Agent] Telemetry posted successfully. Status: OK 정상 | Score: "
                               "100 | CPU: 12.5% | RAM: 40.0% | Speed: 40.0 Mbps"}));
}

TEST(TelemetryCycle, SpeedIsMeasuredOnOnlineCyclesOneSevenThirteenAndResetByOfflineOnes) {
    struct Case {
        std::vector<double> latencies;
        std::vector<int> measuring_cycles;  // 1-based
    };
    const Case cases[] = {
        {std::vector<double>(13, 20.0), {1, 7, 13}},
        {{20.0, 20.0, 999.0, 20.0}, {1, 4}},
        {{999.0, 999.0, 999.0}, {}},
        {{998.9, 999.0, 1200.0, 30.0}, {1, 4}},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.latencies.assign(c.latencies.begin(), c.latencies.end());
        auto env = world.environment();
        LoopState state;
        std::vector<int> measured;
        for (size_t cycle = 1; cycle <= c.latencies.size(); ++cycle) {
            const int before = world.speed_measurements;
            run_telemetry_cycle(env, state);
            if (world.speed_measurements > before) measured.push_back(static_cast<int>(cycle));
            const Json fields = world.last_fields();
            const double latency = c.latencies[cycle - 1];
            const bool offline = latency >= 999.0;
            EXPECT_EQ(fields["download_speed_mbps"]["doubleValue"], offline ? 0.0 : 40.0);
            if (offline) {
                EXPECT_LE(std::stoi(fields["health_score"]["integerValue"].get<std::string>()), 16);
                EXPECT_EQ(fields["status"]["stringValue"], "🔴 긴급");
            }
            if (latency == 1200.0) {
                EXPECT_EQ(fields["health_score"]["integerValue"], "0");
            }
        }
        EXPECT_EQ(measured, c.measuring_cycles) << ::testing::PrintToString(c.latencies);
    }
}

TEST(TelemetryCycle, AFailedMeasurementCountsAndItsZeroIsCarried) {
    FakeWorld world;
    world.speed = 0.0;
    auto env = world.environment();
    LoopState state;
    for (int i = 0; i < 6; ++i) run_telemetry_cycle(env, state);
    EXPECT_EQ(world.speed_measurements, 1);
    EXPECT_EQ(world.lines[1], "[Agent] Internet download speed: 0.0 Mbps");
    EXPECT_EQ(world.last_fields()["download_speed_mbps"]["doubleValue"], 0.0);
}

TEST(TelemetryCycle, RefusedUploadsAndFailuresPrintTheirLineWithoutTheKey) {
    for (const int status : {403, 204}) {
        FakeWorld world;
        world.status = status;
        world.answer_body = std::string(R"({"error":{"message":"API key not valid: )") + KEY + "\"}}";
        auto env = world.environment();
        LoopState state;
        run_telemetry_cycle(env, state);
        EXPECT_EQ(world.lines.back(),
                  "[Agent Error] Firestore responded with code " + std::to_string(status) +
                      R"(: {"error":{"message":"API key not valid: "}})");
    }

    FakeWorld world;
    world.latencies = {20.0};
    auto env = world.environment();
    env.send = [](const platform::HttpRequest& request) -> platform::HttpResponse {
        throw std::runtime_error("curl(" + request.url + "): Couldn't connect to server (7)");
    };
    LoopState state;
    run_telemetry_cycle(env, state);
    EXPECT_EQ(world.lines.back(),
              "[Agent Error] Exception in background loop: curl(http://127.0.0.1:9000/v1/projects/"
              "nurvo-studio/databases/(default)/documents/nurvo_care_devices/device_1577079553?key="
              "): Couldn't connect to server (7)");
    EXPECT_EQ(state.speed_check_counter, 1) << "changes before the failure stay";

    // A failure before the speed step leaves the state as it was.
    env.read_memory_usage = []() -> platform::MemoryUsage {
        throw std::runtime_error("cannot read /proc/meminfo");
    };
    run_telemetry_cycle(env, state);
    EXPECT_EQ(state.speed_check_counter, 1);
    EXPECT_EQ(world.lines.back(),
              "[Agent Error] Exception in background loop: cannot read /proc/meminfo");
}

TEST(WithoutSecret, CutsUntilNoneIsLeftAlsoWhereCuttingJoinsOneAgain) {
    const std::string key = KEY;
    const std::string head = key.substr(0, 10);
    const std::string tail = key.substr(10);
    const std::pair<std::string, std::string> cases[] = {
        {"a " + key + " b " + key, "a  b "},
        {head + key + tail, ""},                                     // wrapped around itself once
        {head + head + key + tail + tail, ""},                       // and twice
        {key.substr(0, 5) + head + key + tail + key.substr(5), ""},  // cut at two places
        {"no key here", "no key here"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string cut = without_secret(text, key);
        EXPECT_EQ(cut, expected) << text;
        EXPECT_EQ(cut.find(key), std::string::npos) << text;
    }
}

TEST(PauseSeconds, IntervalFromTheConfigWithClearFallbacks) {
    const std::pair<std::string, double> cases[] = {
        {"{}", 10.0},
        {R"({"interval_seconds": 0})", 0.0},
        {R"({"interval_seconds": 2.5})", 2.5},
        {R"({"interval_seconds": 30})", 30.0},
        {R"({"interval_seconds": -1})", 10.0},
        {R"({"interval_seconds": "5"})", 10.0},
        {R"({"interval_seconds": null})", 10.0},
        {R"({"interval_seconds": true})", 10.0},
        {R"({"interval_seconds": 1e300})", 86400.0},
        {R"({"interval_seconds": 1.7976931348623157e308})", 10.0},
        {"[5]", 10.0},
        {"7", 10.0},
    };
    for (const auto& [config, seconds] : cases) {
        EXPECT_EQ(pause_seconds(Json::parse(config)), seconds) << config;
    }
    // As start-up reads the configuration file: a number too large for a double is no pause.
    EXPECT_EQ(pause_seconds(parse_config_text(R"({"interval_seconds": 1e400})")), 10.0);
}

TEST(AgentLoop, AnnouncesItselfThenCyclesAndPausesForTheConfiguredTime) {
    FakeWorld world;
    auto env = world.environment();
    env.config = Json{{"interval_seconds", 2.5}};
    std::vector<double> pauses;
    env.sleep = [&](std::chrono::duration<double> span) {
        pauses.push_back(span.count());
        if (pauses.size() == 3) throw std::runtime_error("stop");
    };
    EXPECT_THROW(agent_loop(env), std::runtime_error);
    EXPECT_EQ(world.lines.front(), "[Agent] Telemetry background thread started.");
    EXPECT_EQ(world.uploads.size(), 3u);
    EXPECT_EQ(pauses, (std::vector<double>{2.5, 2.5, 2.5}));
}

}  // namespace
}  // namespace nurvo::telemetry
