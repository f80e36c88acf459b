// The telemetry thread of the real program against loopback stand-ins for Firestore, the
// public resolver's TCP port and the speed-test endpoint.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "support/loopback_http_server.h"
#include "support/missing_prerequisite.h"
#include "support/temp_folder.h"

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

}  // namespace
}  // namespace nurvo::testing
