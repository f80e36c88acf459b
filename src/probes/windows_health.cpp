/*
 * Answers the PC check's Windows questions by running short Windows PowerShell commands and, for
 * startup programs, counting registry values. Each check first reads through run_powershell, which
 * normalises the output or turns a failed run into no value, then hands the text to a judge
 * function that maps it to a fixed answer string. Disk health may take two runs: the drive-status
 * command runs only when the physical-disk command answered nothing.
 */
#include "probes/windows_health.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "platform/child_process.h"
#include "platform/host_system.h"
#include "platform/registry.h"
#include "platform/system_programs.h"

namespace nurvo::probes {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
constexpr int STARTUP_COUNT_FALLBACK = 8;

std::string_view trim(std::string_view text) {
    const size_t first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(WHITE_SPACE);
    // Both ends are inclusive: "  Warning\r" has first 2 and last 8, giving the 7 bytes of
    // Warning.
    return text.substr(first, last - first + 1);
}

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

/// True when one of the lines of `text`, trimmed, is exactly `word`.
bool has_line(std::string_view text, std::string_view word) {
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        if (trim(text.substr(0, end)) == word) return true;
        // A line without a newline ends the text; min keeps remove_prefix within the size.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return false;
}

}  // namespace

const RunKeyLocation RUN_KEY_LOCATIONS[4] = {
    {platform::RegistryHive::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {platform::RegistryHive::current_user, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {platform::RegistryHive::local_machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {platform::RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
};

std::string normalise_powershell_output(std::string_view captured) {
    std::string text;
    text.reserve(captured.size());
    for (size_t i = 0; i < captured.size(); ++i) {
        // Drops the CR of each CR LF pair; a lone CR stays and is only removed by the trim at the
        // ends.
        if (captured[i] == '\r' && i + 1 < captured.size() && captured[i + 1] == '\n') continue;
        text += captured[i];
    }
    return std::string(trim(text));
}

PowerShellOutput run_powershell(std::string_view command) {
    try {
        const platform::CapturedRun run =
            platform::run_and_capture(platform::windows_powershell_path(),
                                      {"-NoProfile", std::string(command)}, POWERSHELL_TIME_LIMIT);
        return normalise_powershell_output(run.standard_output);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool needs_disk_drive_status(const PowerShellOutput& health_status) {
    return health_status && health_status->empty();
}

std::string judge_disk_health(const PowerShellOutput& health_status,
                              const PowerShellOutput& disk_drive_status) {
    if (!health_status) return "조회 실패";
    if (needs_disk_drive_status(health_status)) {
        // Older Windows lacks Get-PhysicalDisk; the drive status there is coarser, and any
        // drive reporting "OK" is taken as good news for the PC.
        if (!disk_drive_status) return "조회 실패";
        return contains(*disk_drive_status, "OK") ? "정상" : "조회 불가";
    }
    // Exact-line matching, with Unhealthy tried first, so output with one Unhealthy disk and one
    // Warning disk answers 위험.
    if (has_line(*health_status, "Unhealthy")) return "위험";
    if (has_line(*health_status, "Warning")) return "경고";
    return "정상";
}

std::string judge_media_type(const PowerShellOutput& media_types) {
    // A failed run and output naming SSD both answer SSD; HDD wins only when it appears and SSD
    // does not.
    if (!media_types || contains(*media_types, "SSD")) return "SSD";
    return contains(*media_types, "HDD") ? "HDD" : "SSD";
}

std::string judge_spooler(const PowerShellOutput& spooler_status) {
    if (!spooler_status) return "조회 실패";
    // Only the exact trimmed text Running counts; Stopped, StartPending or any other state answers
    // 정지됨.
    return *spooler_status == "Running" ? "정상 작동 중" : "정지됨";
}

int total_startup_count(const std::vector<std::optional<unsigned long>>& value_counts) {
    unsigned long long total = 0;
    // Unreadable locations count 0; summing in unsigned long long keeps four large counts from
    // wrapping, e.g. {3, none, 2, 0} totals 5.
    for (const std::optional<unsigned long>& count : value_counts) total += count.value_or(0);
    // No readable value anywhere, or only empty keys, answers the fallback 8.
    if (total == 0) return STARTUP_COUNT_FALLBACK;
    return static_cast<int>(std::min<unsigned long long>(total, INT_MAX));
}

std::string check_disk_health_status() {
    if (!platform::is_windows()) return "정상";
    const PowerShellOutput health_status = run_powershell(DISK_HEALTH_COMMAND);
    PowerShellOutput disk_drive_status;
    if (needs_disk_drive_status(health_status)) {
        // Asked only when the first run succeeded with empty output, so a failed first run costs
        // one run, not two.
        disk_drive_status = run_powershell(DISK_DRIVE_STATUS_COMMAND);
    }
    return judge_disk_health(health_status, disk_drive_status);
}

std::string check_disk_media_type() {
    if (!platform::is_windows()) return "SSD";
    return judge_media_type(run_powershell(MEDIA_TYPE_COMMAND));
}

std::string get_printer_spooler_status() {
    if (!platform::is_windows()) return "Unknown";
    return judge_spooler(run_powershell(SPOOLER_COMMAND));
}

int get_startup_programs_count() {
    // Off Windows every location reads as missing, which gives the fallback as well.
    std::vector<std::optional<unsigned long>> value_counts;
    for (const RunKeyLocation& location : RUN_KEY_LOCATIONS) {
        value_counts.push_back(platform::count_registry_values(location.hive, location.sub_key));
    }
    return total_startup_count(value_counts);
}

}  // namespace nurvo::probes
