// Load and fault figures for the real Linux program, each scenario against a fresh agent:
// a thousand bookings at once, two thousand idle connections, five hundred slow clients, a
// Gemini and a Firestore that never answer, a flood of diagnoses past the connection cap, a
// 30 MB diagnosis body beside other requests, and the request log on a full or read-only disk.
// Every scenario prints the agent's resident memory, open descriptors and threads before and
// after. Only loopback addresses are used.
//
// Usage: NURVO_AGENT_EXE=build/linux/bin/nurvo_agent bench_load_and_faults
//            [--only NAME] [--full-disk DIR] [--read-only DIR]
// NAME: bookings, idle, slow, gemini, flood, large-body, firestore or disk.
// DIR for --full-disk is an empty, small file system of its own (a tmpfs); DIR for
// --read-only is a read-only view of a folder that already holds nurvo_care_config.json.
// bench/run_load_and_faults.sh prepares both.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/agent_process.h"
#include "support/loopback_http_server.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

namespace {

using namespace nurvo::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The same string goes into the agent's settings through test_settings and into the Origin header
// of the PC check and diagnosis requests below.
constexpr const char* ORIGIN = "https://care.nurvo.example";
// Each Agent applies this as both its soft and hard descriptor limit once it is running, and the
// idle scenario prints the agent's descriptor count against it.
constexpr rlim_t AGENT_DESCRIPTOR_LIMIT = 1024;  // what a desktop session usually gives

// Uses the steady clock, so a change of the wall clock during a scenario cannot skew the timings.
double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Formats with the given number of decimals through %.*f. For example, fixed(2.5) gives "2.5" and
// fixed(1234.5678, 2) gives "1234.57".
std::string fixed(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// std::endl flushes each line as it is written, so earlier results are already out if a later
// scenario hangs or throws.
void say(const std::string& line) { std::cout << line << std::endl; }

// ---- The agent process as the system sees it ----

struct ProcessFigures {
    // From VmRSS, converted from kB to MiB.
    double resident_mib = 0;
    // From VmHWM. Because this is a high-water mark since the process started, it still shows a
    // peak after the memory has been given back.
    double peak_resident_mib = 0;  // the most the process has held so far
    // The number of entries in /proc/<pid>/fd.
    size_t descriptors = 0;
    int threads = 0;
};

// Reads /proc/<pid>/status line by line. A line that is absent, or a process that is gone, leaves
// its field at zero.
ProcessFigures read_figures(pid_t pid) {
    ProcessFigures figures;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind(prefix, 0) == 0 is a prefix test. stod skips the leading blanks and stops at "
        // kB", so "VmRSS:    20480 kB" gives 20480 / 1024 = 20.0 MiB.
        if (line.rfind("VmRSS:", 0) == 0) figures.resident_mib = std::stod(line.substr(6)) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0)
            figures.peak_resident_mib = std::stod(line.substr(6)) / 1024.0;
        // substr(8) drops "Threads:" and stoi reads the count after the whitespace.
        if (line.rfind("Threads:", 0) == 0) figures.threads = std::stoi(line.substr(8));
    }
    // This is the error_code form of the iterator, so a missing fd folder, or a process that ends
    // mid-count, stops the count instead of throwing. The entries seen so far are kept.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++figures.descriptors;
    }
    return figures;
}

// Produces text such as "RSS 20.0 -> 21.5 MiB, descriptors 12 -> 12, threads 20 -> 20".
std::string describe(const ProcessFigures& before, const ProcessFigures& after) {
    return "RSS " + fixed(before.resident_mib) + " -> " + fixed(after.resident_mib) +
           " MiB, descriptors " + std::to_string(before.descriptors) + " -> " +
           std::to_string(after.descriptors) + ", threads " + std::to_string(before.threads) +
           " -> " + std::to_string(after.threads);
}

// An agent in `folder` with the test settings; `overrides` point endpoints at stand-ins.
struct Agent {
    // Every step must finish before the baseline is taken. The port wait comes first, then the
    // launch, then the descriptor limit, then the pause.
    Agent(const std::filesystem::path& folder, std::map<std::string, std::string> overrides = {},
          std::map<std::string, std::string> environment = {}) {
        // Runs before the launch, because each scenario starts a new agent on the same port 8000
        // that the clients connect to.
        wait_until_port_free();
        AgentLaunch launch;
        launch.working_directory = folder;
        launch.environment = std::move(environment);
        launch.settings_json = test_settings({ORIGIN}, overrides);
        process.emplace(launch);
        // Throws with the agent's output. main catches it and stops all remaining scenarios with
        // exit status 1.
        if (!process->wait_until_serving()) {
            throw std::runtime_error("the agent did not start:\n" + process->output());
        }
        // The limit is set from outside on the running pid. prlimit's result is not checked, so if
        // the call fails the agent keeps the limit it started with.
        const rlimit limit{AGENT_DESCRIPTOR_LIMIT, AGENT_DESCRIPTOR_LIMIT};
        ::prlimit(process->pid(), RLIMIT_NOFILE, &limit, nullptr);
        // Because the baseline is read after this pause, the before figures already include what
        // the first telemetry cycle adds.
        std::this_thread::sleep_for(300ms);  // let the first telemetry cycle start
        before = read_figures(process->pid());
    }
    // A zero timeout makes this a poll. An empty optional means the process has not exited.
    bool alive() { return !process->wait_for_exit(0ms).has_value(); }
    // Compares the baseline from construction with a fresh reading taken now.
    std::string figures() { return describe(before, read_figures(process->pid())); }

    // Held in an optional so that the AgentProcess can be built in place once the launch
    // description is ready.
    std::optional<AgentProcess> process;
    ProcessFigures before;
};

// ---- Many client connections on one poll loop (support/raw_http_client.h) ----

using Connection = PolledConnection;

std::string request_text(const std::string& method, const std::string& target,
                         const std::string& body = {}, const std::string& extra = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n" + extra;
    if (method == "POST") {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    }
    return text + "Connection: close\r\n\r\n" + body;
}

// One request on its own connection: the status (0: none) and the time to the answer.
std::pair<int, double> timed(const std::string& bytes, Clock::duration limit = 10s) {
    // A one-element vector lets a single request use the same poll driver as the many-connection
    // scenarios.
    std::vector<Connection> one(1);
    one[0].fd = connect_nonblocking(8000);
    one[0].out = bytes;
    one[0].started = Clock::now();
    drive_connections(one, limit);
    // If the connection did not close within limit, the time to close is -1.
    const double elapsed = one[0].closed ? milliseconds_since(one[0].started) : -1;
    close_connections(one);
    // Reports the time to the answer when one arrived. Otherwise it reports the time to close, or
    // -1 when neither happened.
    return {one[0].status(), one[0].answered_ms >= 0 ? one[0].answered_ms : elapsed};
}

struct Spread {
    // median, p99 and worst are picked from the sorted values. They are not interpolated.
    double median = 0, p99 = 0, worst = 0;
};

// Takes the vector by value, so sorting leaves the caller's copy alone. An empty input gives all
// zeros.
Spread spread_of(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values. For 10 values it is index 5.
    s.median = values[values.size() / 2];
    // The min keeps the index in range. For 10 values 990/100 = 9, so p99 equals worst. For 1000
    // values it is index 990.
    s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    s.worst = values.back();
    return s;
}

// Each body is about 1 KB and unique to i. For i = 7 the name is "load-0007", the phone is
// "010-0000-7" and the message is 900 'm' followed by "7". whole_records rebuilds the same text.
std::string booking_body(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "load-%04d", i);
    return std::string(R"({"name":")") + name + R"(","phone":"010-0000-)" + std::to_string(i) +
           R"(","service_type":"s","preferred_date":"d","message":")" + std::string(900, 'm') +
           std::to_string(i) + R"("})";
}

// Reads the whole file unchanged in binary mode. A file that cannot be opened gives an empty
// string.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Counts the bookings first..last-1 whose record is in the log exactly once and whole.
int whole_records(const std::string& log, int first, int last) {
    // A record counts only if its full expected text, CRLF line ends included, is found and the
    // search from one byte later finds no second copy. A torn, interleaved or duplicated write
    // therefore fails the check.
    int whole = 0;
    for (int i = first; i < last; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "load-%04d", i);
        // These labelled lines must match the agent's record layout character for character. The
        // date value "d" comes from booking_body, and the service type is not part of the expected
        // text.
        const std::string expected = std::string("[성      함] ") + name +
                                     "\r\n[연 락 처] 010-0000-" + std::to_string(i) +
                                     "\r\n[희망 일시] d\r\n[고객 메시지] " + std::string(900, 'm') +
                                     std::to_string(i) + "\r\n";
        // Searching from at + 1 catches any second copy, even one that overlaps the first.
        const auto at = log.find(expected);
        if (at != std::string::npos && log.find(expected, at + 1) == std::string::npos) ++whole;
    }
    return whole;
}

// Steps on by one character, so overlapping matches count. For example, count_of("aaa", "aa") is
// 2.
int count_of(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// ---- Scenarios ----

void concurrent_bookings() {
    // Each round opens one connection per pending booking, all at once. Bookings that got no
    // status are sent again in the next round, up to 10 rounds.
    constexpr int BOOKINGS = 1000;
    TempFolder folder("nurvo_load");
    Agent agent(folder.path());
    std::vector<int> pending;
    for (int i = 0; i < BOOKINGS; ++i) pending.push_back(i);
    const auto start = Clock::now();
    int rounds = 0;
    int answered_first_round = 0;
    int other_status = 0;
    while (!pending.empty() && rounds < 10) {
        std::vector<Connection> connections(pending.size());
        for (size_t k = 0; k < pending.size(); ++k) {
            connections[k].fd = connect_nonblocking(8000);
            connections[k].out =
                request_text("POST", "/api/request-support", booking_body(pending[k]));
            connections[k].started = Clock::now();
        }
        // The poll loop gets 120 s for the whole round, not for each connection.
        drive_connections(connections, 120s);
        std::vector<int> again;
        for (size_t k = 0; k < pending.size(); ++k) {
            const int status = connections[k].status();
            // Status 0 means the connection ended, or the round timed out, without a status line.
            // Only those bookings are retried. Any other non-200 is counted and dropped.
            if (status == 0)
                again.push_back(pending[k]);  // closed unanswered: never read
            else if (status != 200)
                ++other_status;
        }
        close_connections(connections);
        // The first-round figure counts every connection that got a status, non-200 ones included.
        if (rounds == 0) answered_first_round = static_cast<int>(pending.size() - again.size());
        pending = std::move(again);
        ++rounds;
    }
    // Covers every round, from the first connect to the end of the last round.
    const double seconds = milliseconds_since(start) / 1000;
    // A short pause before the log is read, so writes the agent makes after answering can land.
    std::this_thread::sleep_for(200ms);
    const std::string log = read_all(folder.path() / "support_requests.txt");
    // The first count is every occurrence of the record-start label. The second is the stricter
    // per-booking check over bookings 0 to 999.
    say("[load] 1000 concurrent bookings: " + std::to_string(answered_first_round) +
        " answered in the first round, the rest closed unanswered and sent again (" +
        std::to_string(rounds) + " rounds, " + std::to_string(pending.size()) +
        " never answered, " + std::to_string(other_status) + " not 200) in " + fixed(seconds, 2) +
        " s; log holds " + std::to_string(count_of(log, "[접수 일시] ")) + " records, " +
        std::to_string(whole_records(log, 0, BOOKINGS)) + " of them whole and unique");
    say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
}

// Opens 2000 connections that never send a byte, then times ten PC checks while they are held.
void idle_connections() {
    constexpr size_t HELD = 2000;
    TempFolder folder("nurvo_load");
    Agent agent(folder.path());
    std::vector<Connection> held(HELD);
    // Each connection's out stays empty, so it only connects and waits.
    for (auto& c : held) c.fd = connect_nonblocking(8000);
    drive_connections(held, 3s);  // lets every connect finish; the agent closes what it gives up
    // Read while the idle connections are still held, so the descriptor count shows the agent's
    // load under them.
    const auto during = read_figures(agent.process->pid());
    std::vector<double> latencies;
    std::map<int, int> statuses;
    // The ten checks run one after another, each on a fresh connection with up to 30 s to answer.
    // The statuses map counts 0 for any that got no answer.
    for (int i = 0; i < 10; ++i) {
        const auto [status, ms] = timed(
            request_text("GET", "/api/pc-check", {}, "Origin: " + std::string(ORIGIN) + "\r\n"),
            30s);
        ++statuses[status];
        latencies.push_back(ms);
    }
    // Drives the held connections once more, so closes made by the agent during the checks are
    // noticed before the still-open count.
    drive_connections(held, 500ms);
    const size_t still_open = static_cast<size_t>(
        std::count_if(held.begin(), held.end(), [](const Connection& c) { return !c.closed; }));
    const Spread s = spread_of(latencies);
    std::string status_text;
    for (const auto& [status, count] : statuses) {
        status_text += std::to_string(count) + "x " + std::to_string(status) + " ";
    }
    // The "cap 512" and the rule about the oldest idle connections are fixed text in the message.
    // Only still_open and the descriptor count are measured.
    say("[load] 2000 idle connections held: the agent keeps " + std::to_string(still_open) +
        " open (cap 512, oldest idle give way), holds " + std::to_string(during.descriptors) +
        " descriptors under a limit of " + std::to_string(AGENT_DESCRIPTOR_LIMIT) +
        "; GET /api/pc-check meanwhile: " + status_text + "median " + fixed(s.median) +
        " ms, worst " + fixed(s.worst) + " ms");
    close_connections(held);
    // Gives the agent a second to see the closes before its final figures are read.
    std::this_thread::sleep_for(1s);
    say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
}

// Keeps 500 connections trickling one header byte a second, while a normal client alternates 404
// and CORS preflight requests.
void slow_clients() {
    constexpr size_t SLOW = 500;
    constexpr int SECONDS = 10;
    TempFolder folder("nurvo_load");
    Agent agent(folder.path());
    // This header is 125 bytes. One byte a second for 10 s sends about 11 of them, so position
    // never reaches the end and no slow request is ever complete.
    const std::string header =
        "GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nX-Slow: " + std::string(64, 'z') +
        "\r\n\r\n";
    std::vector<Connection> slow(SLOW);
    for (auto& c : slow) c.fd = connect_nonblocking(8000);
    // One second for the 500 non-blocking connects to complete before any byte is sent.
    drive_connections(slow, 1s);
    std::vector<double> latencies;
    size_t position = 0;
    const auto start = Clock::now();
    // The next send time advances from start by whole seconds, so the pace stays at one byte a
    // second however long the probes in between take.
    auto next_byte = start;
    while (Clock::now() - start < std::chrono::seconds(SECONDS)) {
        if (Clock::now() >= next_byte) {
            for (auto& c : slow) {
                // Connections the agent has already closed are skipped. MSG_NOSIGNAL keeps a send
                // on a just-closed socket from raising SIGPIPE.
                if (!c.closed) ::send(c.fd, header.data() + position, 1, MSG_NOSIGNAL);
            }
            ++position;
            next_byte += 1s;
        }
        // The choice follows the count of answered probes, so an even count sends a GET and an odd
        // count sends an OPTIONS. An unanswered probe is sent again as the same kind.
        const bool preflight = latencies.size() % 2 == 1;
        const auto [status, ms] = timed(
            preflight ? "OPTIONS /api/diagnose HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nOrigin: " +
                            std::string(ORIGIN) +
                            "\r\nAccess-Control-Request-Method: POST\r\nConnection: close\r\n\r\n"
                      : request_text("GET", "/api/nothing"));
        // Only answered probes go into the latencies, so a timed-out one does not show up as a -1
        // entry.
        if (status != 0) latencies.push_back(ms);
        std::this_thread::sleep_for(100ms);
    }
    // A short drive so closes made by the agent are recorded before the still-open count.
    drive_connections(slow, 100ms);
    const size_t still_open = static_cast<size_t>(
        std::count_if(slow.begin(), slow.end(), [](const Connection& c) { return !c.closed; }));
    const Spread s = spread_of(latencies);
    // Counts how many of the answered probes took under 100 ms.
    const auto under =
        std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms < 100; });
    say("[load] 500 clients sending a header byte a second for " + std::to_string(SECONDS) +
        " s (" + std::to_string(still_open) + " still open): a normal client's 404 and preflight " +
        "answered " + std::to_string(latencies.size()) + " times, " + std::to_string(under) +
        " under 100 ms; median " + fixed(s.median, 2) + " ms, p99 " + fixed(s.p99, 2) +
        " ms, worst " + fixed(s.worst, 2) + " ms");
    close_connections(slow);
    std::this_thread::sleep_for(1s);
    say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
}

// Diagnoses that wait on a Gemini that never answers: `count` more connections in `waiting`,
// driven until the stand-in holds `on_gemini` calls in all.
void hang_diagnoses(std::vector<Connection>& waiting, size_t count, LoopbackHttpServer& gemini,
                    size_t on_gemini) {
    // The body gives each diagnosis a Gemini call to make. Connections are appended, so waiting
    // builds up across calls.
    const std::string diagnose = request_text("POST", "/api/diagnose", R"({"message":"hello"})");
    for (size_t i = 0; i < count; ++i) {
        Connection c;
        c.fd = connect_nonblocking(8000);
        c.out = diagnose;
        c.started = Clock::now();
        waiting.push_back(std::move(c));
    }
    drive_connections(waiting, 10s, [&] { return gemini.request_count() >= on_gemini; });
    // An extra 300 ms so answers that need no Gemini call, such as refusals, arrive before the
    // caller counts statuses.
    drive_connections(waiting, 300ms);
}

StandInResponse silence(const RecordedRequest&) {
    StandInResponse answer;
    answer.never_answer = true;
    return answer;
}

void silent_gemini() {
    // Used as the target number of held Gemini calls in both parts of this scenario.
    constexpr size_t DIAGNOSIS_THREADS = 16;  // the diagnosis route's own pool
    {
        TempFolder folder("nurvo_load");
        std::optional<LoopbackHttpServer> gemini;
        gemini.emplace(silence, 40);
        Agent agent(folder.path(), {{"gemini_base_url", gemini->url("")}});
        std::vector<Connection> waiting;
        // Probes four other routes, each on its own connection with 5 s to answer, and prints each
        // status and time beside the Gemini call count and the agent's thread count.
        const auto rest_of_api = [&](const std::string& label) {
            const auto figures = read_figures(agent.process->pid());
            std::string line = "[load] " + label + ": Gemini holds " +
                               std::to_string(gemini->request_count()) + " calls, agent threads " +
                               std::to_string(figures.threads) + ";";
            const std::pair<const char*, std::string> requests[] = {
                {"404", request_text("GET", "/api/nothing")},
                {"PC check", request_text("GET", "/api/pc-check")},
                {"booking", request_text("POST", "/api/request-support", booking_body(0))},
                {"launch", request_text("POST", "/api/launch-ultraviewer")},
            };
            for (const auto& [name, bytes] : requests) {
                const auto [status, ms] = timed(bytes, 5s);
                line += std::string(" ") + name + " " +
                        (status ? std::to_string(status) + " in " + fixed(ms) + " ms"
                                : std::string("unanswered after 5 s")) +
                        ";";
            }
            say(line);
        };
        rest_of_api("silent Gemini, 0 diagnoses waiting");
        // The targets are running totals. After this call 1 diagnosis is held, and after the next
        // 15 more the total is 16.
        hang_diagnoses(waiting, 1, *gemini, 1);
        rest_of_api("silent Gemini, 1 diagnosis waiting");
        hang_diagnoses(waiting, 15, *gemini, 16);
        rest_of_api("silent Gemini, 16 diagnoses waiting (= diagnosis threads)");
        // The target stays at 16, which is already reached, so these 16 extra diagnoses are driven
        // for little more than the 300 ms tail. Those refused with 503 are counted next.
        hang_diagnoses(waiting, 16, *gemini, DIAGNOSIS_THREADS);
        const auto refused = std::count_if(waiting.begin(), waiting.end(),
                                           [](const Connection& c) { return c.status() == 503; });
        rest_of_api("silent Gemini, 32 diagnoses sent (" + std::to_string(refused) +
                    " past the bound answered 503)");
        const auto released = Clock::now();
        gemini.reset();  // the stand-in goes away: every waiting call fails
        drive_connections(waiting, 30s);
        // The denominator excludes the 503 refusals, because those never waited on Gemini.
        const auto answered = std::count_if(waiting.begin(), waiting.end(),
                                            [](const Connection& c) { return c.status() == 500; });
        say("[load]   once Gemini went away: " + std::to_string(answered) + " of " +
            std::to_string(waiting.size() - refused) + " waiting diagnoses answered 500 within " +
            fixed(milliseconds_since(released)) + " ms");
        close_connections(waiting);
        std::this_thread::sleep_for(500ms);
        say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
    }
    // The delayed end after an optimize, with every diagnosis thread held and more queued.
    TempFolder folder("nurvo_load");
    // The agent's TEMP variable points at this folder of its own.
    TempFolder temp("nurvo_load_temp");
    LoopbackHttpServer gemini(silence, 40);
    Agent agent(folder.path(), {{"gemini_base_url", gemini.url("")}},
                {{"TEMP", temp.path().string()}});
    std::vector<Connection> waiting;
    // 24 diagnoses are sent, but the wait only lasts until 16 are held on Gemini.
    hang_diagnoses(waiting, 24, gemini, DIAGNOSIS_THREADS);
    const auto [status, ms] = timed(request_text("POST", "/api/optimize"), 10s);
    // Taken after timed returns, so the time to exit is counted from the moment the optimize
    // answer arrived.
    const auto answered = Clock::now();
    // Waits up to 10 s for the agent to exit. The optional holds the exit status when it did.
    const auto exit = agent.process->wait_for_exit(10s);
    say("[load] silent Gemini, 24 diagnoses sent (16 waiting): optimize " +
        (status ? std::to_string(status) + " in " + fixed(ms) + " ms" : std::string("unanswered")) +
        "; the agent " +
        (exit ? "ended " + fixed(milliseconds_since(answered) / 1000.0, 2) +
                    " s after the answer, exit status " + std::to_string(*exit)
              : std::string("did NOT end within 10 s")));
    close_connections(waiting);
}

// A 30 MB diagnosis body (a long history of short turns) on one connection; meanwhile 404s on
// others, one after another, for as long as the diagnosis is being read, checked and answered.
void large_diagnosis_body() {
    TempFolder folder("nurvo_load");
    // The build loop below ends as soon as the body reaches 30,000,000 bytes.
    Agent agent(folder.path());  // its Gemini call fails at once: nothing listens there
    std::string body = R"({"message":"hello","history":[)";
    const std::string turn = R"({"role":"user","content":"short turn"},)";
    while (body.size() < 30'000'000) body += turn;
    // The trailing comma becomes the array's closing bracket, and the brace then closes the
    // object, giving 30,000,001 bytes.
    body.back() = ']';
    body += '}';
    std::vector<Connection> big(1);
    big[0].fd = connect_nonblocking(8000);
    big[0].out = request_text("POST", "/api/diagnose", body);
    big[0].started = Clock::now();
    // Shared between the sender thread and the probing loop, hence atomic.
    std::atomic<bool> answered{false};
    std::thread sender([&] {
        // Sends the large body and waits for its status on a thread of its own, for up to 60 s.
        drive_connections(big, 60s, [&] { return big[0].status() != 0; });
        answered = true;
    });
    std::vector<double> latencies;
    // Probes run back to back until the flag is set. Only 404 answers are timed.
    while (!answered) {
        const auto [status, ms] = timed(request_text("GET", "/api/nothing"), 10s);
        if (status == 404) latencies.push_back(ms);
    }
    sender.join();
    // Measured after the join, so it runs to the end of the last probe rather than exactly to the
    // answer.
    const double total = milliseconds_since(big[0].started);
    const int status = big[0].status();
    close_connections(big);
    std::this_thread::sleep_for(1s);  // the answer has been sent; give the heap its moment
    // peak_resident_mib comes from VmHWM, so it holds the high point reached while the body was
    // handled.
    const ProcessFigures after = read_figures(agent.process->pid());
    const Spread s = spread_of(latencies);
    say("[load] " + fixed(body.size() / 1e6) + " MB diagnosis body (" +
        std::to_string(body.size() / turn.size()) + " history turns), answered " +
        std::to_string(status) + " after " + fixed(total) +
        " ms: " + std::to_string(latencies.size()) +
        " 404s on other connections meanwhile, median " + fixed(s.median, 2) + " ms, p99 " +
        fixed(s.p99, 2) + " ms, worst " + fixed(s.worst, 2) + " ms");
    say("[load]   resident memory: before " + fixed(agent.before.resident_mib) + " MiB, peak " +
        fixed(after.peak_resident_mib) + " MiB, 1 s after the answer " +
        fixed(after.resident_mib) + " MiB");
    say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
}

// More diagnoses at once than the agent holds connections (512), against a Gemini that holds
// every call; then the page's PC check on a new connection.
void diagnosis_flood() {
    // 600 connections, more than the 512 named in the comment above.
    constexpr size_t FLOOD = 600;
    TempFolder folder("nurvo_load");
    std::optional<LoopbackHttpServer> gemini;
    gemini.emplace(silence, 4);
    Agent agent(folder.path(), {{"gemini_base_url", gemini->url("")}});
    const std::string diagnose =
        request_text("POST", "/api/diagnose", R"({"message":"flood"})",
                     "Origin: " + std::string(ORIGIN) + "\r\n");
    std::vector<Connection> flood(FLOOD);
    const auto start = Clock::now();
    for (auto& c : flood) {
        c.fd = connect_nonblocking(8000);
        c.out = diagnose;
        // All connections share one start time, so each answered_ms counts from the moment the
        // flood began.
        c.started = start;
    }
    // Counts the connections that are not yet closed, whether they were answered or not.
    const auto open_count = [&flood] {
        return static_cast<size_t>(
            std::count_if(flood.begin(), flood.end(), [](const Connection& c) { return !c.closed; }));
    };
    // Settled once no more than the diagnoses on Gemini are open (never, if the rest queue).
    drive_connections(flood, 30s, [&] { return gemini->request_count() >= 16 && open_count() <= 16; });
    // With the limit at 30 s, this is either the time the settle condition was met or about 30 s.
    const double settled_ms = milliseconds_since(start);
    std::map<int, int> statuses;
    int unanswered = 0;
    std::vector<double> refusal_ms;
    for (const auto& c : flood) {
        // Connections still open are left out here. open_count() reports them later.
        if (!c.closed) continue;
        // Closed without a status line means the agent dropped the connection without answering.
        if (c.status() == 0) {
            ++unanswered;
            continue;
        }
        ++statuses[c.status()];
        refusal_ms.push_back(c.answered_ms);
    }
    // A fresh connection after the flood, with 30 s to answer, while the flood connections are
    // still held.
    const auto [check_status, check_ms] = timed(
        request_text("GET", "/api/pc-check", {}, "Origin: " + std::string(ORIGIN) + "\r\n"), 30s);
    // Read while the flood is still held, so threads and descriptors reflect it.
    const auto during = read_figures(agent.process->pid());
    std::string status_text;
    for (const auto& [status, count] : statuses) {
        status_text += std::to_string(count) + "x " + std::to_string(status) + ", ";
    }
    const Spread s = spread_of(refusal_ms);
    say("[load] " + std::to_string(FLOOD) + " diagnoses at once against a silent Gemini: " +
        std::to_string(gemini->request_count()) + " on Gemini, " + status_text +
        std::to_string(unanswered) + " closed unread (never run), " +
        std::to_string(open_count()) + " still open after " + fixed(settled_ms) +
        " ms; refusals answered in median " + fixed(s.median, 2) + " ms, worst " +
        fixed(s.worst, 2) + " ms; then GET /api/pc-check " +
        (check_status ? std::to_string(check_status) + " in " + fixed(check_ms) + " ms"
                      : std::string("UNANSWERED")) +
        "; agent RSS " + fixed(agent.before.resident_mib) + " MiB before, " +
        fixed(during.peak_resident_mib) + " MiB at the peak, threads " + std::to_string(during.threads) + ", descriptors " +
        std::to_string(during.descriptors));
    const auto released = Clock::now();
    gemini.reset();
    drive_connections(flood, 30s);
    say("[load]   once Gemini went away: " + std::to_string(FLOOD - open_count()) + " of " +
        std::to_string(FLOOD) + " connections ended within " +
        fixed(milliseconds_since(released)) + " ms");
    close_connections(flood);
    std::this_thread::sleep_for(500ms);
    say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
}

void silent_firestore() {
    TempFolder folder("nurvo_load");
    // Written before the Agent is constructed, in the folder the agent runs in.
    std::ofstream(folder.path() / "nurvo_care_config.json") << R"({"interval_seconds": 0.2})";
    std::atomic<bool> silent{true};
    LoopbackHttpServer firestore([&silent](const RecordedRequest&) {
        StandInResponse answer;
        answer.never_answer = silent.load();
        answer.body = "{}";
        return answer;
    });
    Agent agent(folder.path(), {{"firestore_base_url", firestore.url("")}});
    const auto start = Clock::now();
    std::vector<double> latencies;
    // A 404 probe every 200 ms for 16 s shows whether the API stays responsive while uploads hang.
    while (Clock::now() - start < 16s) {
        latencies.push_back(timed(request_text("GET", "/api/nothing")).second);
        std::this_thread::sleep_for(200ms);
    }
    const std::string output = agent.process->output();
    // Counts the error lines the agent has printed so far.
    const int failed = count_of(output, "[Agent Error]");
    // Snapshot taken before the flag flips, so the count covers only the silent period.
    const size_t calls_while_silent = firestore.request_count();
    silent = false;
    const auto recovered = Clock::now();
    const bool posted = agent.process->wait_for_output("Telemetry posted successfully", 20s);
    const Spread s = spread_of(latencies);
    say("[load] Firestore that accepts and never answers, 16 s: " +
        std::to_string(calls_while_silent) + " uploads tried, " + std::to_string(failed) +
        " error lines; the API answered a 404 meanwhile in median " + fixed(s.median, 2) +
        " ms, worst " + fixed(s.worst, 2) + " ms; once Firestore answered, the loop " +
        (posted ? "posted after " + fixed(milliseconds_since(recovered)) + " ms"
                : std::string("did NOT post within 20 s")));
    say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
}

// Twenty bookings against a log that cannot be written; `prepare` runs once the agent is up,
// `make_room` (when given) afterwards, followed by five more bookings that must be written.
void bookings_on(const std::string& label, const std::filesystem::path& folder,
                 const std::function<void()>& prepare, const std::function<void()>& make_room) {
    Agent agent(folder);
    // prepare runs only after the constructor has returned, so the agent has started while there
    // was still room.
    if (prepare) prepare();
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
        // 20 bookings, i = 0 to 19, each on its own connection. Only 200 answers are counted.
        if (timed(request_text("POST", "/api/request-support", booking_body(i))).first == 200) ++ok;
    }
    // Counts the failure lines the agent printed.
    const int failure_lines = count_of(agent.process->output(), "[-]");
    // A 404 probe afterwards shows whether the server still answers after the failed writes.
    const auto [missing_status, missing_ms] = timed(request_text("GET", "/api/nothing"));
    std::string line = "[load] request log on a " + label + ": " + std::to_string(ok) +
                       " of 20 bookings answered 200, " + std::to_string(failure_lines) +
                       " failure lines printed, 404 afterwards " + std::to_string(missing_status) +
                       " in " + fixed(missing_ms) + " ms";
    // Indices 100 to 104 keep these five records apart from the first twenty, so whole_records
    // checks only them.
    if (make_room) {
        make_room();
        int later = 0;
        for (int i = 100; i < 105; ++i) {
            if (timed(request_text("POST", "/api/request-support", booking_body(i))).first == 200)
                ++later;
        }
        const std::string log = read_all(folder / "support_requests.txt");
        const int whole = whole_records(log, 100, 105);
        line += "; with room again " + std::to_string(whole) + " of 5 new records written (" +
                std::to_string(later) + " answered 200), log " + std::to_string(log.size()) +
                " bytes";
    }
    say(line);
    say("[load]   agent: " + agent.figures() + (agent.alive() ? "" : " (AGENT ENDED)"));
}

// The agent writes its configuration while there is room; then the disk fills up.
void full_disk(const std::filesystem::path& folder) {
    const auto filler = folder / "filler.bin";
    const auto fill = [&] {
        // If fopen fails, nothing is written and the disk is left as it is.
        FILE* file = std::fopen(filler.c_str(), "wb");
        const std::string block(4096, 'f');
        // Writes 4 KiB blocks, flushing each one, until a write comes up short or a flush fails.
        // The flush makes a full disk show up at once rather than staying in the stdio buffer.
        while (file && std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
               std::fflush(file) == 0) {
        }
        if (file) std::fclose(file);
    };
    // Removing the filler is what frees room again before the five later bookings.
    bookings_on("full disk", folder, fill, [&] { std::filesystem::remove(filler); });
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    std::optional<std::filesystem::path> full_disk_folder;
    std::optional<std::filesystem::path> read_only_folder;
    // Options are read in pairs. A trailing option with no value is ignored, and so is any name
    // not listed.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--only") only = argv[i + 1];
        if (name == "--full-disk") full_disk_folder = argv[i + 1];
        if (name == "--read-only") read_only_folder = argv[i + 1];
    }
    // The client side needs a descriptor per connection.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft limit to the hard one, so this program can hold thousands of client
    // connections. Neither call's result is checked.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    // Scenarios run in this order, and each name is what --only expects.
    const std::vector<std::pair<std::string, std::function<void()>>> scenarios = {
        {"bookings", concurrent_bookings},
        {"idle", idle_connections},
        {"slow", slow_clients},
        {"gemini", silent_gemini},
        {"flood", diagnosis_flood},
        {"large-body", large_diagnosis_body},
        {"firestore", silent_firestore},
        {"disk",
         [&] {
             // Both disk parts run under the one name "disk". Each part is skipped with a message
             // when its folder was not given.
             if (full_disk_folder)
                 full_disk(*full_disk_folder);
             else
                 say("[load] full disk: skipped (no --full-disk folder)");
             if (read_only_folder)
                 bookings_on("read-only disk", *read_only_folder, nullptr, nullptr);
             else
                 say("[load] read-only disk: skipped (no --read-only folder)");
         }},
    };
    // The first exception, such as an agent that does not start, ends all remaining scenarios with
    // status 1.
    try {
        for (const auto& [name, run] : scenarios) {
            // An empty --only runs everything. A name that matches nothing runs nothing and still
            // exits 0.
            if (only.empty() || only == name) run();
        }
    } catch (const std::exception& error) {
        std::cerr << "[load] stopped: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
