// The security rules of cloud/firestore.rules in Google's Firestore emulator: every record the
// agent's own telemetry cycle sends is admitted, as a new document and over an existing one;
// every other read or write is refused.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/firestore_emulator.h"
#include "platform/http_client.h"
#include "telemetry/agent_loop.h"

namespace nurvo::testing {
namespace {

using Json = nlohmann::json;
constexpr const char* KEY = "AIzaRulesTestKey-0123456789abcdefghijkl";
constexpr std::uint64_t GIB = 1073741824;

std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// What one cycle of the agent reads from the PC and its network.
struct Readings {
    std::string name;
    std::string device_id = "device_1577079553";
    double cpu = 3.2;
    double ram = 41.7;
    platform::DiskUsage disk{512 * GIB, 187 * GIB + 12345, 325 * GIB - 12345, 36.5};
    double latency = 12.3;
    double speed = 87.4;  // what the speed test measures when one is due
    std::string ip = "192.168.0.23";
    std::string hostname = "DESKTOP-7Q2M4KD";
    std::string os_info = "Windows 11";
    std::optional<std::string> anydesk_id = "123456789";
};

struct Upload {
    Json sent;    // the document body the agent sent
    Json stored;  // the document the emulator holds afterwards, as its owner reads it
    std::vector<int> answers;  // the emulator's status for each upload
    std::vector<std::string> lines;
};

// Runs the agent's telemetry cycle with these readings against the emulator, twice: the
// first cycle creates the device's document, the second (carrying the first one's speed, as
// the agent does) replaces it.
Upload run_two_cycles(const FirestoreEmulator& emulator, const Readings& readings) {
    Upload upload;
    telemetry::TelemetryEnvironment env;
    env.device_id = readings.device_id;
    env.api_key = KEY;
    env.firestore_base_url = emulator.base_url();
    env.config = Json::object();
    env.system_volume = "C:\\";
    env.read_cpu_usage = [&](double) { return readings.cpu; };
    env.read_memory_usage = [&] { return platform::MemoryUsage{16 * GIB, readings.ram}; };
    env.read_disk_usage = [&](const std::string&) { return readings.disk; };
    env.get_network_latency = [&] { return readings.latency; };
    env.get_download_speed_mbps = [&] { return readings.speed; };
    env.get_local_ip = [&] { return readings.ip; };
    env.get_host_name = [&] { return readings.hostname; };
    env.get_os_info = [&] { return readings.os_info; };
    env.get_anydesk_id = [&] { return readings.anydesk_id; };
    env.wall_clock_seconds = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    env.send = [&](const platform::HttpRequest& request) {
        upload.sent = Json::parse(request.body);
        platform::HttpResponse response = platform::http_send(request);
        upload.answers.push_back(response.status);
        return response;
    };
    env.print = [&](std::string_view line) { upload.lines.emplace_back(line); };
    env.sleep = [](std::chrono::duration<double>) {};

    telemetry::LoopState state;
    telemetry::run_telemetry_cycle(env, state);
    telemetry::run_telemetry_cycle(env, state);
    upload.stored = emulator
                        .send("GET", device_document_path(readings.device_id), "",
                              EmulatorAccess::owner)
                        .json();
    return upload;
}

void print_row(const std::string& request, const std::string& expected,
               const std::string& answer) {
    std::cout << "| " << request << " | " << expected << " | " << answer << " |\n";
}

TEST(FirestoreRules, AdmitEveryRecordTheAgentSends) {
    FirestoreEmulator& emulator = FirestoreEmulator::shared();
    const std::vector<Readings> cases = [] {
        std::vector<Readings> c;
        c.push_back({.name = "online, speed measured in the first cycle"});
        c.push_back({.name = "online, first speed test failed (0.0)", .speed = 0.0});
        c.push_back({.name = "offline: latency 999.0, speed 0.0", .latency = 999.0});
        c.push_back({.name = "offline by a slow measurement, everything full: score 0",
                     .cpu = 100.0,
                     .ram = 100.0,
                     .disk = {512 * GIB, 512 * GIB, 0, 100.0},
                     .latency = 1200.0});
        c.push_back({.name = "idle PC, empty disk: score 100",
                     .cpu = 0.0,
                     .ram = 0.0,
                     .disk = {512 * GIB, 0, 512 * GIB, 0.0},
                     .latency = 0.0});
        c.push_back({.name = "warning label", .cpu = 90.0});
        c.push_back({.name = "caution label", .cpu = 75.0});
        c.push_back({.name = "no AnyDesk installed", .anydesk_id = std::nullopt});
        c.push_back({.name = "AnyDesk ID line empty", .anydesk_id = ""});
        c.push_back({.name = "AnyDesk alias of 64 characters",
                     .anydesk_id = repeat("a", 61) + "@ad"});
        c.push_back({.name = "longest Windows host name (63 characters)",
                     .hostname = repeat("W", 63)});
        c.push_back({.name = "Korean Windows host name of 63 characters",
                     .hostname = repeat("\xEA\xB9\x80", 63)});  // U+AE40
        c.push_back({.name = "255-character host name (a full DNS name)",
                     .hostname = repeat("h", 255)});
        c.push_back({.name = "Windows version without a name",
                     .os_info = "Windows 4294967295.4294967295"});
        c.push_back({.name = "longest Linux host name and release",
                     .hostname = repeat("l", 64),
                     .os_info = "Linux " + repeat("6", 64)});
        c.push_back({.name = "no IPv4 address found", .ip = "127.0.0.1"});
        c.push_back({.name = "lowest device ID", .device_id = "device_0"});
        c.push_back({.name = "highest device ID (48 bits)", .device_id = "device_281474976710655"});
        return c;
    }();

    emulator.clear();
    std::cout << "| agent's record (telemetry cycle, created then replaced) | expected | answer |\n";
    for (const Readings& readings : cases) {
        SCOPED_TRACE(readings.name);
        const Upload upload = run_two_cycles(emulator, readings);
        ASSERT_EQ(upload.lines.size(), readings.latency < 999.0 ? 4u : 2u);
        for (const std::string& line : upload.lines) {
            EXPECT_EQ(line.rfind("[Agent] ", 0), 0u) << line;
        }
        EXPECT_EQ(upload.answers, (std::vector<int>{200, 200}));
        EXPECT_EQ(upload.lines.back().rfind("[Agent] Telemetry posted successfully.", 0), 0u)
            << upload.lines.back();
        ASSERT_EQ(upload.stored["name"],
                  "projects/nurvo-studio/databases/(default)/documents/nurvo_care_devices/" +
                      readings.device_id)
            << upload.stored.dump();
        EXPECT_EQ(upload.stored["fields"], upload.sent["fields"]);
        std::string answers;
        for (int status : upload.answers) answers += (answers.empty() ? "" : ", ") + std::to_string(status);
        print_row(readings.name, "200, 200", answers);
    }
}

// The agent's own record for `device_id`, as its cycle encodes it.
Json agent_record(const FirestoreEmulator& emulator, const std::string& device_id) {
    Readings readings;
    readings.device_id = device_id;
    return run_two_cycles(emulator, readings).sent;
}

Json with_field(Json record, const std::string& name, Json value) {
    record["fields"][name] = std::move(value);
    return record;
}

TEST(FirestoreRules, RefuseEverythingElse) {
    FirestoreEmulator& emulator = FirestoreEmulator::shared();
    emulator.clear();
    const std::string device = "device_1577079553";
    const std::string document = device_document_path(device);
    const std::string documents = documents_path();
    const std::string full_name = "projects/nurvo-studio/databases/(default)/documents";
    const Json record = agent_record(emulator, device);  // stored: the reads find a record
    ASSERT_EQ(emulator.send("GET", document, "", EmulatorAccess::owner).status, 200);

    struct Request {
        std::string name;
        std::string method;
        std::string path;
        Json body;  // null: no body
    };
    auto write = [&](std::string name, Json body) {
        return Request{std::move(name), "PATCH", document + "?key=" + KEY, std::move(body)};
    };
    Json missing = record;
    missing["fields"].erase("anydesk_id");
    Json other_device = agent_record(emulator, "device_42");
    const Json query = {{"structuredQuery", {{"from", {{{"collectionId", "nurvo_care_devices"}}}}}}};
    const Json group_query = {
        {"structuredQuery",
         {{"from", {{{"collectionId", "nurvo_care_devices"}, {"allDescendants", true}}}}}}};

    const std::vector<Request> requests = {
        write("extra field", with_field(record, "is_admin", {{"booleanValue", true}})),
        write("missing field (anydesk_id)", missing),
        write("no fields at all", Json{{"fields", Json::object()}}),
        write("cpu_usage a whole number (integerValue 3)",
              with_field(record, "cpu_usage", {{"integerValue", "3"}})),
        write("latency a whole number (integerValue 999)",
              with_field(record, "latency", {{"integerValue", "999"}})),
        write("disk_total_gb a whole number (integerValue 477)",
              with_field(record, "disk_total_gb", {{"integerValue", "477"}})),
        write("health_score a text", with_field(record, "health_score", {{"stringValue", "96"}})),
        write("health_score a real (96.0)",
              with_field(record, "health_score", {{"doubleValue", 96.0}})),
        write("last_updated a timestamp",
              with_field(record, "last_updated", {{"timestampValue", "2026-12-16T10:00:00Z"}})),
        write("anydesk_id null", with_field(record, "anydesk_id", {{"nullValue", nullptr}})),
        write("hostname a number", with_field(record, "hostname", {{"integerValue", "1"}})),
        write("cpu_usage 100.1", with_field(record, "cpu_usage", {{"doubleValue", 100.1}})),
        write("ram_usage -0.1", with_field(record, "ram_usage", {{"doubleValue", -0.1}})),
        write("disk_usage 250.0", with_field(record, "disk_usage", {{"doubleValue", 250.0}})),
        write("cpu_usage NaN", with_field(record, "cpu_usage", {{"doubleValue", "NaN"}})),
        write("health_score 101", with_field(record, "health_score", {{"integerValue", "101"}})),
        write("health_score -1", with_field(record, "health_score", {{"integerValue", "-1"}})),
        write("latency -1.0", with_field(record, "latency", {{"doubleValue", -1.0}})),
        write("download_speed_mbps -5.0",
              with_field(record, "download_speed_mbps", {{"doubleValue", -5.0}})),
        write("disk_free_gb -1.0", with_field(record, "disk_free_gb", {{"doubleValue", -1.0}})),
        write("last_updated -1", with_field(record, "last_updated", {{"integerValue", "-1"}})),
        write("status not one of the four labels (\"OK\")",
              with_field(record, "status", {{"stringValue", "OK"}})),
        write("status without its space",
              with_field(record, "status", {{"stringValue", "\xF0\x9F\x9F\xA2\xEC\xA0\x95\xEC\x83\x81"}})),
        write("ip_address not dotted IPv4 (\"localhost\")",
              with_field(record, "ip_address", {{"stringValue", "localhost"}})),
        write("ip_address with more text after it",
              with_field(record, "ip_address", {{"stringValue", "10.0.0.5 <script>"}})),
        write("device_id of another device", other_device),
        write("hostname of 256 characters",
              with_field(record, "hostname", {{"stringValue", repeat("h", 256)}})),
        write("hostname of 128 emoji (256 UTF-16 code units)",
              with_field(record, "hostname", {{"stringValue", repeat("\xF0\x9F\x94\xB4", 128)}})),
        write("os_info of 129 characters",
              with_field(record, "os_info", {{"stringValue", repeat("o", 129)}})),
        write("anydesk_id of 65 characters",
              with_field(record, "anydesk_id", {{"stringValue", repeat("1", 65)}})),
        {"document ID not a device ID (admin)", "PATCH",
         documents + "/nurvo_care_devices/admin?key=" + KEY,
         with_field(record, "device_id", {{"stringValue", "admin"}})},
        {"device ID with more text after its digits", "PATCH",
         documents + "/nurvo_care_devices/device_42x?key=" + KEY,
         with_field(record, "device_id", {{"stringValue", "device_42x"}})},
        {"device ID of 16 digits", "PATCH",
         documents + "/nurvo_care_devices/device_1234567890123456?key=" + KEY,
         with_field(record, "device_id", {{"stringValue", "device_1234567890123456"}})},
        {"add a field to the stored record (update mask)", "PATCH",
         document + "?updateMask.fieldPaths=is_admin&key=" + KEY,
         Json{{"fields", {{"is_admin", {{"booleanValue", true}}}}}}},
        {"remove a field of the stored record (update mask)", "PATCH",
         document + "?updateMask.fieldPaths=anydesk_id&key=" + KEY, Json{{"fields", Json::object()}}},
        {"read the record (get)", "GET", document + "?key=" + KEY, nullptr},
        {"list the collection", "GET", documents + "/nurvo_care_devices?key=" + KEY, nullptr},
        {"query the collection", "POST", documents + ":runQuery?key=" + KEY, query},
        {"query every nurvo_care_devices collection (group)", "POST",
         documents + ":runQuery?key=" + KEY, group_query},
        {"read records in a batch (batchGet)", "POST", documents + ":batchGet?key=" + KEY,
         {{"documents", {full_name + "/nurvo_care_devices/" + device}}}},
        {"delete the record", "DELETE", document + "?key=" + KEY, nullptr},
        {"delete the record in a batch (commit)", "POST", documents + ":commit?key=" + KEY,
         {{"writes", {{{"delete", full_name + "/nurvo_care_devices/" + device}}}}}},
        {"the agent's record in another collection", "PATCH",
         documents + "/customers/" + device + "?key=" + KEY, record},
        {"a document under the device's record", "PATCH",
         document + "/notes/n1?key=" + KEY, Json{{"fields", {{"text", {{"stringValue", "x"}}}}}}},
        {"another collection in a batch (commit)", "POST", documents + ":commit?key=" + KEY,
         {{"writes",
           {{{"update",
              {{"name", full_name + "/customers/c1"},
               {"fields", {{"text", {{"stringValue", "x"}}}}}}}}}}}},
    };

    std::cout << "| refused request | expected | answer |\n";
    for (const Request& request : requests) {
        SCOPED_TRACE(request.name);
        const EmulatorAnswer answer =
            emulator.send(request.method, request.path, request.body.is_null() ? "" : request.body.dump(),
                          EmulatorAccess::client);
        EXPECT_EQ(answer.status, 403) << answer.body;
        // Refused by the rules, not for a malformed request.
        EXPECT_NE(answer.body.find("PERMISSION_DENIED"), std::string::npos) << answer.body;
        print_row(request.name, "403", std::to_string(answer.status));
    }

    // Nothing of it reached the database: the agent's record is as it was, and nothing else
    // was written anywhere.
    const EmulatorAnswer stored = emulator.send("GET", document, "", EmulatorAccess::owner);
    EXPECT_EQ(stored.json()["fields"], record["fields"]);
    for (const std::string& path :
         {documents + "/nurvo_care_devices/admin", documents + "/customers/" + device,
          document + "/notes/n1", documents + "/customers/c1"}) {
        EXPECT_EQ(emulator.send("GET", path, "", EmulatorAccess::owner).status, 404) << path;
    }
}

}  // namespace
}  // namespace nurvo::testing
