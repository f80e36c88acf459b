// Start-up time of the Linux program, from exec to its first answer on 127.0.0.1:8000, and
// its resident memory once it idles.
//
//   bench_startup_and_idle PROGRAM [runs=10]
//
// The program runs from a copy in a folder of its own, beside installation settings whose
// endpoints all point at a loopback port where nothing listens, in an empty working folder.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/port_holder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const SETTINGS = R"({
  "api_key": "AIzaBenchKey-0123456789abcdefghijklmnopqr",
  "gemini_api_key_fallback": "AIzaBenchGemini-0123456789abcdefghijklm",
  "allowed_origins": ["https://care.nurvo.example"],
  "firestore_base_url": "http://127.0.0.1:9",
  "gemini_base_url": "http://127.0.0.1:9",
  "speed_test_url": "http://127.0.0.1:9/__down?bytes=2500000",
  "anydesk_download_url": "http://127.0.0.1:9/AnyDesk.exe",
  "public_dns_address": "127.0.0.1",
  "dns_check_host": "localhost"
})";

// True once a whole GET has been answered on 127.0.0.1:8000.
bool answers() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] =
            "GET /__startup HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nConnection: close\r\n\r\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0) {
            char buffer[512];
            pollfd wait{fd, POLLIN, 0};
            answered = ::poll(&wait, 1, 2000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
        }
    }
    ::close(fd);
    return answered;
}

double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const fs::path folder =
        fs::temp_directory_path() / ("nurvo_startup_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "work");
    const fs::path program = folder / "nurvo_agent";
    fs::copy_file(argv[1], program);
    std::ofstream(folder / "nurvo_agent_settings.json") << SETTINGS;
    if (nurvo::testing::port_taken(8000)) {
        std::fprintf(stderr, "port 8000 is already taken, by %s\n",
                     nurvo::testing::describe_port_holder(8000).c_str());
        return 1;
    }

    std::vector<double> startup_ms;
    std::vector<double> idle_mib;
    for (int run = 0; run < runs; ++run) {
        fs::remove(folder / "work" / "nurvo_care_config.json");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, (folder / "work").c_str());
        std::string path = program.string();
        char* child_argv[] = {path.data(), nullptr};
        pid_t pid = -1;
        const auto start = Clock::now();
        const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, child_argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            std::fprintf(stderr, "posix_spawn: %s\n", std::strerror(spawned));
            return 1;
        }
        while (!answers() && Clock::now() - start < 30s) std::this_thread::sleep_for(500us);
        startup_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (run < 3) {
            // Idle: past the first telemetry cycle and its failed uploads.
            std::this_thread::sleep_for(5s);
            idle_mib.push_back(resident_mib(pid));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        while (answers()) std::this_thread::sleep_for(10ms);
    }
    fs::remove_all(folder);

    std::printf("startup_ms_median=%.1f startup_ms_min=%.1f startup_ms_max=%.1f runs=%d\n",
                median(startup_ms), *std::min_element(startup_ms.begin(), startup_ms.end()),
                *std::max_element(startup_ms.begin(), startup_ms.end()), runs);
    std::printf("idle_rss_mib_median=%.1f samples=%zu\n", median(idle_mib), idle_mib.size());
    return 0;
}
