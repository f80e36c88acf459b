// Peak memory of one diagnosis with a 10 MiB picture.
//
// Each scenario runs in a child process of its own so that its peak resident size
// (getrusage ru_maxrss) is not hidden by an earlier scenario's. The child builds the request
// as the HTTP service would hand it over (the picture as base64 with line breaks in a data
// URL, moved out of the JSON body), notes its resident size, runs diagnose_pc once and reports
// how far the peak rose above that: the copies of the picture that the handler (and, in the
// second scenario, the HTTP client) held at once.
//
//   1. in-memory transport: the handler alone; the reply is made up on the spot.
//   2. platform HTTP client: the real call to a stand-in Gemini on 127.0.0.1, served by the
//      parent process, which reads and discards the request body.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "diagnosis/base64.h"
#include "diagnosis/diagnose_handler.h"

namespace {

using nurvo::http_api::Json;

constexpr std::size_t PICTURE_BYTES = 10 * 1024 * 1024;
constexpr double MIB = 1024.0 * 1024.0;
const char* const REPLY =
    R"({"candidates":[{"content":{"parts":[{"text":"stand-in diagnosis"}],"role":"model"}}]})";

long current_rss_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

long peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;  // KiB on Linux
}

// The picture as a browser's FileReader would send it, wrapped at 76 characters the way
// mail clients and some pasting tools do, so that the lenient decoder has to skip characters.
std::string make_image_data() {
    std::string text = "data:image/png;base64,";
    const std::size_t lines = (PICTURE_BYTES + 56) / 57;
    text.reserve(text.size() + lines * 78);
    std::mt19937 random(7);
    std::string chunk(57, '\0');
    for (std::size_t done = 0; done < PICTURE_BYTES; done += chunk.size()) {
        chunk.resize(std::min<std::size_t>(57, PICTURE_BYTES - done));
        for (char& byte : chunk) byte = static_cast<char>(random());
        nurvo::append_base64(text, chunk);
        text += "\r\n";
    }
    return text;
}

nurvo::DiagnoseRequest make_request() {
    Json body = Json::object();
    body["message"] = "블루스크린이 떠요";
    body["history"] = Json::array();
    body["image_data"] = make_image_data();
    nurvo::http_api::ValidationProblems problems;
    auto request = nurvo::DiagnoseRequest::from_json(std::move(body), problems);
    if (!request) {
        std::fprintf(stderr, "request did not validate\n");
        std::exit(2);
    }
    return std::move(*request);
}

void run_scenario(const char* name, nurvo::DiagnosisSettings settings) {
    settings.config_path = "/nonexistent-nurvo-bench/config.json";
    settings.gemini_api_key_fallback = "bench-key";
    const nurvo::DiagnoseRequest request = make_request();
    const long baseline = current_rss_bytes();
    const auto start = std::chrono::steady_clock::now();
    const auto answer = nurvo::diagnose_pc(request, settings);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    const long peak = peak_rss_bytes();
    const double rise = static_cast<double>(peak - baseline);
    std::printf("%s\n", name);
    std::printf("  answer            %u %s\n", answer.status, answer.body.dump().c_str());
    std::printf("  picture           %.1f MiB decoded, %.1f MiB as image_data text\n",
                PICTURE_BYTES / MIB, request.image_data->size() / MIB);
    std::printf("  resident before   %.1f MiB (request included)\n", baseline / MIB);
    std::printf("  peak resident     %.1f MiB\n", peak / MIB);
    std::printf("  rise during call  %.1f MiB = %.2f x the decoded picture\n", rise / MIB,
                rise / PICTURE_BYTES);
    std::printf("  time              %.0f ms\n", elapsed.count() * 1000);
    std::fflush(stdout);
}

// The parent's stand-in Gemini: one connection, body read and thrown away, one reply.
void serve_one_call(int listener) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    std::string head;
    char buffer[65536];
    std::size_t body_left = 0;
    for (;;) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string lower = head.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const auto length_at = lower.find("content-length:");
        const std::size_t length =
            length_at == std::string::npos ? 0 : std::stoull(lower.substr(length_at + 15));
        if (lower.find("expect: 100-continue") != std::string::npos) {
            const char* go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            send(connection, go_on, std::strlen(go_on), MSG_NOSIGNAL);
        }
        const std::size_t already = head.size() - end - 4;
        body_left = length > already ? length - already : 0;
        break;
    }
    while (body_left > 0) {
        const ssize_t got = recv(connection, buffer, std::min(sizeof buffer, body_left), 0);
        if (got <= 0) break;
        body_left -= static_cast<std::size_t>(got);
    }
    const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
                              "Content-Length: " + std::to_string(std::strlen(REPLY)) +
                              "\r\nConnection: close\r\n\r\n" + REPLY;
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(connection);
}

int open_loopback_listener(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("stand-in listener");
        std::exit(2);
    }
    port = ntohs(address.sin_port);
    return listener;
}

int wait_for(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main() {
    int failures = 0;
    std::fflush(stdout);
    if (const pid_t child = fork(); child == 0) {
        nurvo::DiagnosisSettings settings;
        settings.gemini_base_url = "http://127.0.0.1:9";
        settings.transport = [](const nurvo::platform::HttpRequest& call) {
            return nurvo::platform::HttpResponse{200, REPLY};
        };
        run_scenario("1. diagnose_pc with an in-memory transport", std::move(settings));
        return 0;
    } else {
        failures += wait_for(child);
    }

    int port = 0;
    const int listener = open_loopback_listener(port);
    std::fflush(stdout);
    if (const pid_t child = fork(); child == 0) {
        close(listener);
        run_scenario("2. diagnose_pc with the platform HTTP client to a loopback stand-in",
                     nurvo::make_diagnosis_settings("http://127.0.0.1:" + std::to_string(port),
                                                    "bench-key"));
        return 0;
    } else {
        serve_one_call(listener);
        close(listener);
        failures += wait_for(child);
    }
    return failures == 0 ? 0 : 1;
}
