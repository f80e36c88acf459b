// The telemetry thread of the real program against loopback stand-ins for Firestore, the
// public resolver's TCP port and the speed-test endpoint.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "cloud/firestore_emulator.h"
#include "e2e/agent_process.h"
#include "support/loopback_http_server.h"
#include "support/missing_prerequisite.h"
#include "support/temp_folder.h"
#include "telemetry/health_score.h"

namespace nurvo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
constexpr const char* KEY = "AIzaTestKey-0123456789abcdefghijklmnopq";  // as in test_settings()
constexpr const char* RESOLVER = "127.0.0.77";

// Accepts TCP connections on RESOLVER:53 so that the latency probe finds the network online.
class ResolverStandIn {
  public:
    ResolverStandIn() : acceptor_(context_) {
        boost::system::error_code ec;
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(RESOLVER), 53);
        acceptor_.open(endpoint.protocol(), ec);
        // The connections of an earlier stand-in may still wait out their close on this port.
        if (!ec) acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(64, ec);
        ok_ = !ec;
        if (ok_) {
            accept();
            thread_ = std::thread([this] { context_.run(); });
        }
    }
    ~ResolverStandIn() {
        context_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }

  private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket) {
            if (!ec) accept();
        });
    }
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    bool ok_ = false;
};

AgentLaunch telemetry_launch(const std::filesystem::path& folder,
                             const LoopbackHttpServer& firestore, const LoopbackHttpServer* speed) {
    std::ofstream(folder / "nurvo_care_config.json", std::ios::binary)
        << R"({"interval_seconds": 0.2})";
    AgentLaunch launch;
    launch.working_directory = folder;
    std::map<std::string, std::string> overrides = {
        {"firestore_base_url", "http://127.0.0.1:" + std::to_string(firestore.port())}};
    if (speed != nullptr) {
        overrides["speed_test_url"] = speed->url("/__down?bytes=2500000");
        overrides["public_dns_address"] = RESOLVER;
    }
    launch.settings_json = test_settings({"https://care.nurvo.example"}, overrides);
    return launch;
}

bool wait_for_requests(const LoopbackHttpServer& server, size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (server.request_count() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    return server.request_count() >= count;
}

TEST(TelemetryE2E, EveryCycleUploadsTheRecordAndTheSpeedFollowsItsCadence) {
    wait_until_port_free();
    ResolverStandIn resolver;
    if (!resolver.ok()) {
        return testing::skip_or_fail_when_missing(std::string("a listener on ") + RESOLVER +
                                                  ":53 (it needs root)");
    }
    LoopbackHttpServer firestore([](const RecordedRequest&) {
        StandInResponse answer;
        answer.body = "{}";
        return answer;
    });
    LoopbackHttpServer speed(
        [](const RecordedRequest&) { return StandInResponse::sized_body(2500000); });
    TempFolder folder;
    AgentProcess agent(telemetry_launch(folder.path(), firestore, &speed));
    ASSERT_TRUE(wait_for_requests(firestore, 7, 180s)) << agent.output();
    agent.kill();

    const auto uploads = firestore.requests();
    const std::string device_id = [&] {
        const std::string output = agent.output();
        const auto at = output.find("Device ID: ") + 11;
        return output.substr(at, output.find('\n', at) - at);
    }();
    const char* names[] = {
        "device_id",           "hostname",     "os_info",       "ip_address",   "cpu_usage",
        "ram_usage",           "disk_usage",   "disk_total_gb", "disk_free_gb", "latency",
        "download_speed_mbps", "health_score", "status",        "anydesk_id",   "last_updated"};
    for (const auto& upload : uploads) {
        EXPECT_EQ(upload.method, "PATCH");
        EXPECT_EQ(upload.target,
                  "/v1/projects/nurvo-studio/databases/(default)/documents/"
                  "nurvo_care_devices/" +
                      device_id + "?key=" + KEY);
        EXPECT_NE(upload.header("content-type").find("application/json"), std::string::npos);
        const Json fields = Json::parse(upload.body)["fields"];
        ASSERT_EQ(fields.size(), 15u) << upload.body;
        size_t i = 0;
        for (const auto& [name, value] : fields.items()) EXPECT_EQ(name, names[i++]);
        EXPECT_EQ(fields["device_id"]["stringValue"], device_id);
        EXPECT_TRUE(fields["cpu_usage"]["doubleValue"].is_number_float());
        EXPECT_TRUE(fields["health_score"]["integerValue"].is_string());
        EXPECT_TRUE(fields["last_updated"]["integerValue"].is_string());
        EXPECT_TRUE(fields["anydesk_id"]["stringValue"].is_string());
        EXPECT_LT(fields["latency"]["doubleValue"].get<double>(), 999.0);
    }
    // Online cycles 1 and 7 measured, four downloads each, each with its own index.
    const auto downloads = speed.requests();
    ASSERT_EQ(downloads.size(), 8u) << agent.output();
    for (size_t i = 0; i < downloads.size(); ++i) {
        EXPECT_EQ(downloads[i].target.rfind("/__down?bytes=2500000&t=", 0), 0u);
    }
    const std::string output = agent.output();
    size_t measured = 0;
    for (size_t at = 0;
         (at = output.find("[Agent] Internet download speed: ", at)) != std::string::npos; ++at) {
        ++measured;
    }
    EXPECT_EQ(measured, 2u) << output;
    EXPECT_NE(output.find("[Agent] Telemetry posted successfully. Status: "), std::string::npos);
    EXPECT_EQ(Json::parse(uploads[1].body)["fields"]["download_speed_mbps"],
              Json::parse(uploads[0].body)["fields"]["download_speed_mbps"]);
}

TEST(TelemetryE2E, ARefusalIsPrintedWithoutTheKeyAndTheLoopGoesOn) {
    wait_until_port_free();
    LoopbackHttpServer firestore([](const RecordedRequest&) {
        StandInResponse answer;
        answer.status = 403;
        answer.body =
            std::string(R"({"error":{"code":403,"message":"key )") + KEY + R"( is not allowed"}})";
        return answer;
    });
    TempFolder folder;
    AgentProcess agent(telemetry_launch(folder.path(), firestore, nullptr));
    ASSERT_TRUE(wait_for_requests(firestore, 2, 120s)) << agent.output();
    ASSERT_TRUE(agent.wait_for_output("is not allowed\"}}\n")) << agent.output();
    agent.kill();
    const std::string output = agent.output();
    EXPECT_NE(
        output.find(
            R"([Agent Error] Firestore responded with code 403: {"error":{"code":403,"message":"key  is not allowed"}})"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find(KEY), std::string::npos) << output;
    EXPECT_EQ(output.find("Measuring internet download speed"), std::string::npos)
        << "offline (nothing listens on the resolver's port): no speed measurement";
}


// The agent's uploads in Google's Firestore emulator under the project's security rules
// (cloud/firestore.rules), read back with the emulator's owner access.

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The text after "{name}: " in the success line, up to the next "%" or " |".
std::string success_line_value(const std::string& line, const std::string& name) {
    const auto at = line.find(name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 2;
    std::string value = line.substr(start, line.find_first_of("|%", start) - start);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

double number_or_nan(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return std::nan("");
    }
}

struct EmulatorCycle {
    std::string device_id;
    std::string success_line;  // the agent's console line for the upload
    Json document;             // as the emulator holds it afterwards
    std::int64_t started_ms = 0;
    std::int64_t read_ms = 0;
};

// Starts the agent against the emulator with a pause of an hour, so that it makes exactly one
// cycle, waits for the outcome of its upload and reads the device's document back.
EmulatorCycle one_cycle_in_emulator(const FirestoreEmulator& emulator, bool online) {
    emulator.clear();
    std::optional<ResolverStandIn> resolver;
    if (online) resolver.emplace();
    if (online && !resolver->ok()) {
        ADD_FAILURE() << "cannot listen on " << RESOLVER << ":53, which the online cycle's "
                      << "latency probe connects to: run the suite as root";
        return {};
    }
    LoopbackHttpServer speed(
        [](const RecordedRequest&) { return StandInResponse::sized_body(2500000); });
    TempFolder folder;
    std::ofstream(folder.path() / "nurvo_care_config.json", std::ios::binary)
        << R"({"interval_seconds": 3600})";
    AgentLaunch launch;
    launch.working_directory = folder.path();
    std::map<std::string, std::string> overrides = {{"firestore_base_url", emulator.base_url()}};
    if (online) {
        overrides["speed_test_url"] = speed.url("/__down?bytes=2500000");
        overrides["public_dns_address"] = RESOLVER;
    }
    launch.settings_json = test_settings({"https://care.nurvo.example"}, overrides);
    if (!AgentProcess::under_wine()) launch.unset_environment.push_back("APPDATA");

    EmulatorCycle cycle;
    cycle.started_ms = now_ms();
    AgentProcess agent(launch);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    auto outcome_printed = [&] {
        const std::string text = agent.output();
        return text.find("[Agent] Telemetry posted successfully.") != std::string::npos ||
               text.find("[Agent Error]") != std::string::npos;
    };
    while (!outcome_printed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string output = agent.output();
    EXPECT_TRUE(outcome_printed()) << "no outcome of the upload within 120 s: " << output;
    EXPECT_EQ(output.find("[Agent Error]"), std::string::npos) << output;
    const auto at = output.find("[Agent] Telemetry posted successfully.");
    if (at != std::string::npos) cycle.success_line = output.substr(at, output.find('\n', at) - at);
    const auto id_at = output.find("Device ID: ");
    if (id_at == std::string::npos) {
        ADD_FAILURE() << "no device ID in the banner: " << output;
        return cycle;
    }
    cycle.device_id = output.substr(id_at + 11, output.find('\n', id_at) - id_at - 11);
    const EmulatorAnswer stored =
        emulator.send("GET", device_document_path(cycle.device_id), "", EmulatorAccess::owner);
    cycle.read_ms = now_ms();
    agent.kill();
    EXPECT_EQ(stored.status, 200) << stored.body;
    cycle.document = stored.json();
    std::cout << "[firestore emulator] record read back ("
              << (AgentProcess::under_wine() ? "nurvo_agent.exe under Wine" : "Linux program")
              << ", " << (online ? "online" : "offline") << " cycle): " << cycle.document.dump()
              << std::endl;
    return cycle;
}

// The fields of the telemetry record with the Firestore value type each is sent as, and what
// holds for every record whatever the cycle measured.
void expect_telemetry_record(const EmulatorCycle& cycle) {
    const Json& document = cycle.document;
    EXPECT_EQ(document.value("name", ""),
              "projects/nurvo-studio/databases/(default)/documents/nurvo_care_devices/" +
                  cycle.device_id);
    const std::map<std::string, std::string> types = {
        {"device_id", "stringValue"},     {"hostname", "stringValue"},
        {"os_info", "stringValue"},       {"ip_address", "stringValue"},
        {"cpu_usage", "doubleValue"},     {"ram_usage", "doubleValue"},
        {"disk_usage", "doubleValue"},    {"disk_total_gb", "doubleValue"},
        {"disk_free_gb", "doubleValue"},  {"latency", "doubleValue"},
        {"download_speed_mbps", "doubleValue"}, {"health_score", "integerValue"},
        {"status", "stringValue"},        {"anydesk_id", "stringValue"},
        {"last_updated", "integerValue"}};
    const Json fields = document.value("fields", Json::object());
    std::set<std::string> names;
    for (const auto& [name, value] : fields.items()) names.insert(name);
    std::set<std::string> expected_names;
    for (const auto& [name, type] : types) expected_names.insert(name);
    ASSERT_EQ(names, expected_names) << document.dump();
    for (const auto& [name, type] : types) {
        const Json& value = fields[name];
        EXPECT_TRUE(value.size() == 1 && value.contains(type)) << name << ": " << value.dump();
    }
    auto text = [&](const char* name) { return fields[name].value("stringValue", ""); };
    auto real = [&](const char* name) { return fields[name].value("doubleValue", -1.0); };
    auto whole = [&](const char* name) { return std::stoll(fields[name].value("integerValue", "-1")); };

    EXPECT_EQ(text("device_id"), cycle.device_id);
    if (AgentProcess::under_wine()) {
        EXPECT_EQ(text("os_info").rfind("Windows ", 0), 0u) << text("os_info");
        EXPECT_FALSE(text("hostname").empty());
    } else {
        utsname system{};
        ASSERT_EQ(::uname(&system), 0);
        EXPECT_EQ(text("os_info"), std::string("Linux ") + system.release);
        EXPECT_EQ(text("hostname"), system.nodename);
    }
    EXPECT_EQ(text("ip_address"), "127.0.0.1");
    EXPECT_EQ(text("anydesk_id"), "");
    for (const char* percent : {"cpu_usage", "ram_usage", "disk_usage"}) {
        EXPECT_GE(real(percent), 0.0) << percent;
        EXPECT_LE(real(percent), 100.0) << percent;
    }
    EXPECT_GT(real("disk_total_gb"), 0.0);
    EXPECT_LE(real("disk_free_gb"), real("disk_total_gb"));
    EXPECT_GE(whole("last_updated"), cycle.started_ms);
    EXPECT_LE(whole("last_updated"), cycle.read_ms);

    // The record the emulator holds is the one the agent reported as posted.
    const std::string& line = cycle.success_line;
    EXPECT_EQ(success_line_value(line, "Status"), telemetry::status_text_for_console(text("status")))
        << line;
    EXPECT_EQ(success_line_value(line, "Score"), fields["health_score"].value("integerValue", ""))
        << line;
    EXPECT_EQ(number_or_nan(success_line_value(line, "CPU")), real("cpu_usage")) << line;
    EXPECT_EQ(number_or_nan(success_line_value(line, "RAM")), real("ram_usage")) << line;
}

TEST(FirestoreEmulatorE2E, OnlineAndOfflineCyclesAreStoredWithTheirTypes) {
    wait_until_port_free();
    const FirestoreEmulator& emulator = FirestoreEmulator::shared();

    const EmulatorCycle online = one_cycle_in_emulator(emulator, true);
    ASSERT_TRUE(online.document.is_object());
    expect_telemetry_record(online);
    const Json& on = online.document["fields"];
    EXPECT_LT(on["latency"].value("doubleValue", 999.0), 999.0);
    EXPECT_GT(on["download_speed_mbps"].value("doubleValue", 0.0), 0.0)
        << "the first online cycle measures the speed";

    wait_until_port_free();
    const EmulatorCycle offline = one_cycle_in_emulator(emulator, false);
    ASSERT_TRUE(offline.document.is_object());
    expect_telemetry_record(offline);
    const Json& off = offline.document["fields"];
    EXPECT_EQ(off["latency"], Json({{"doubleValue", 999.0}}));
    EXPECT_EQ(off["download_speed_mbps"], Json({{"doubleValue", 0.0}}));
    EXPECT_LE(std::stoi(off["health_score"].value("integerValue", "101")), 16);
    EXPECT_EQ(off["status"], Json({{"stringValue", "\xF0\x9F\x94\xB4 \xEA\xB8\xB4\xEA\xB8\x89"}}));
}

}  // namespace
}  // namespace nurvo::testing
