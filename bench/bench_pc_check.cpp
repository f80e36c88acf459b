// Latency of one PC check on Linux with the real probes, the network ones aimed at loopback.
//
// Every probe the handler calls is wrapped in a timer, so each check reports both its whole
// time and the time its probes took themselves; the difference is what the handler adds
// (choosing the disk path, unit conversions, building the JSON answer). Off Windows the
// Windows probes answer fixed values at once, so the check is dominated by the 0.1 s CPU
// sample.
//
//   1. latency probe refused: 127.0.0.1 port 53, where nothing listens (as in the tests);
//   2. latency probe connected: a listening socket of this program on 127.0.0.1.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_listener.h"
#include "maintenance/pc_check.h"
#include "probes/network_probes.h"

namespace {

using Clock = std::chrono::steady_clock;
using nurvo::maintenance::PcCheckSettings;

constexpr int WARM_UP_CHECKS = 2;
constexpr int MEASURED_CHECKS = 30;

struct ProbeTimer {
    std::string name;
    double seconds_this_check = 0.0;
    double seconds_total = 0.0;
};

template <class Result, class... Args>
std::function<Result(Args...)> timed(std::function<Result(Args...)> probe, ProbeTimer& timer) {
    return [probe = std::move(probe), &timer](Args... args) {
        const auto started = Clock::now();
        Result result = probe(std::forward<Args>(args)...);
        timer.seconds_this_check += std::chrono::duration<double>(Clock::now() - started).count();
        return result;
    };
}

double milliseconds(double seconds) { return seconds * 1000.0; }

void run_scenario(const char* title, PcCheckSettings probes) {
    std::vector<ProbeTimer> timers(12);
    const char* names[] = {"read_cpu_usage(0.1)",
                           "read_memory_usage",
                           "path_exists(C:)",
                           "read_disk_usage",
                           "check_disk_health_status",
                           "check_disk_media_type",
                           "get_startup_programs_count",
                           "read_boot_time",
                           "wall clock",
                           "get_network_latency",
                           "check_dns_resolution",
                           "get_printer_spooler_status"};
    for (size_t i = 0; i < timers.size(); ++i) timers[i].name = names[i];
    probes.read_cpu_usage = timed(probes.read_cpu_usage, timers[0]);
    probes.read_memory_usage = timed(probes.read_memory_usage, timers[1]);
    probes.path_exists = timed(probes.path_exists, timers[2]);
    probes.read_disk_usage = timed(probes.read_disk_usage, timers[3]);
    probes.check_disk_health_status = timed(probes.check_disk_health_status, timers[4]);
    probes.check_disk_media_type = timed(probes.check_disk_media_type, timers[5]);
    probes.get_startup_programs_count = timed(probes.get_startup_programs_count, timers[6]);
    probes.read_boot_time = timed(probes.read_boot_time, timers[7]);
    probes.wall_clock = timed(probes.wall_clock, timers[8]);
    probes.get_network_latency = timed(probes.get_network_latency, timers[9]);
    probes.check_dns_resolution = timed(probes.check_dns_resolution, timers[10]);
    probes.get_printer_spooler_status = timed(probes.get_printer_spooler_status, timers[11]);

    double total_seconds = 0.0;
    double probe_seconds = 0.0;
    double max_own_seconds = 0.0;
    std::string last_body;
    for (int check = 0; check < WARM_UP_CHECKS + MEASURED_CHECKS; ++check) {
        for (auto& timer : timers) timer.seconds_this_check = 0.0;
        const auto started = Clock::now();
        const auto answer = nurvo::maintenance::pc_check(probes);
        const double whole = std::chrono::duration<double>(Clock::now() - started).count();
        if (answer.status != 200) {
            std::printf("check failed: %s\n", answer.body.dump().c_str());
            return;
        }
        if (check < WARM_UP_CHECKS) continue;
        double probes_this_check = 0.0;
        for (auto& timer : timers) {
            probes_this_check += timer.seconds_this_check;
            timer.seconds_total += timer.seconds_this_check;
        }
        total_seconds += whole;
        probe_seconds += probes_this_check;
        max_own_seconds = std::max(max_own_seconds, whole - probes_this_check);
        last_body = answer.body.dump();
    }

    std::printf("\n%s (%d checks after %d warm-up)\n", title, MEASURED_CHECKS, WARM_UP_CHECKS);
    std::printf("  %-30s %10s\n", "probe", "mean ms");
    for (const auto& timer : timers) {
        std::printf("  %-30s %10.3f\n", timer.name.c_str(),
                    milliseconds(timer.seconds_total / MEASURED_CHECKS));
    }
    const double mean_total = total_seconds / MEASURED_CHECKS;
    const double mean_probes = probe_seconds / MEASURED_CHECKS;
    std::printf("  %-30s %10.3f\n", "sum of the probes' own times", milliseconds(mean_probes));
    std::printf("  %-30s %10.3f\n", "whole check", milliseconds(mean_total));
    std::printf("  %-30s %10.3f (max %.3f)\n", "added by the handler",
                milliseconds(mean_total - mean_probes), milliseconds(max_own_seconds));
    std::printf("  last answer: %s\n", last_body.c_str());
}

}  // namespace

int main() {
    std::printf(
        "PC check latency: real probes, network probes aimed at loopback, "
        "CPU sampled for %.1f s\n",
        nurvo::maintenance::PC_CHECK_CPU_INTERVAL_SECONDS);

    run_scenario("latency probe refused at 127.0.0.1:53",
                 nurvo::maintenance::make_pc_check_settings("127.0.0.1", "localhost"));

    std::uint16_t port = 0;
    // Listens without accepting: the kernel completes the handshake from its backlog, which
    // is all the latency probe waits for.
    const int listener = nurvo::bench::listen_on_loopback(port, 1024);
    if (listener < 0) return 1;
    PcCheckSettings connected =
        nurvo::maintenance::make_pc_check_settings("127.0.0.1", "localhost");
    connected.get_network_latency = [port] {
        return nurvo::probes::get_network_latency("127.0.0.1", port);
    };
    const std::string title = "latency probe connected to 127.0.0.1:" + std::to_string(port);
    run_scenario(title.c_str(), std::move(connected));
    ::close(listener);
    return 0;
}
