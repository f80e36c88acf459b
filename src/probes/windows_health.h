#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace nurvo::probes {

// Probes of Windows itself for the PC check: disk health, drive type and print spooler from
// Windows PowerShell, startup programs from the registry's Run keys. None of them fails
// towards its caller; each has its failure answer, and off Windows each answers a fixed value
// without starting anything.

/// Disk health: "정상", "경고", "위험", "조회 불가" (no health information) or "조회 실패".
std::string check_disk_health_status();

/// "SSD" or "HDD"; "SSD" also when nothing better can be said.
std::string check_disk_media_type();

/// "정상 작동 중" (running), "정지됨" (any other state), "조회 실패" or, off Windows, "Unknown".
std::string get_printer_spooler_status();

/// Values in the current user's and the machine's Run keys (each key is counted twice, once
/// per spelling of its path), or 8 when that gives nothing.
int get_startup_programs_count();

// The reading, kept apart from the judging so that the judging can be tested from text.

/// The longest a PowerShell run may take before it is ended and counts as failed.
inline constexpr std::chrono::milliseconds POWERSHELL_TIME_LIMIT{2000};

inline constexpr std::string_view DISK_HEALTH_COMMAND =
    "Get-PhysicalDisk | Select-Object -ExpandProperty HealthStatus";
inline constexpr std::string_view DISK_DRIVE_STATUS_COMMAND =
    "Get-WmiObject Win32_DiskDrive | Select-Object -ExpandProperty Status";
inline constexpr std::string_view MEDIA_TYPE_COMMAND =
    "Get-PhysicalDisk | Select-Object -ExpandProperty MediaType";
inline constexpr std::string_view SPOOLER_COMMAND =
    "Get-Service spooler | Select-Object -ExpandProperty Status";

/// What one PowerShell run gave the probes: its trimmed standard output, or no value when
/// the run failed (PowerShell not found, or it ran out of time).
using PowerShellOutput = std::optional<std::string>;

/// Starts Windows PowerShell from the system folder with exactly "-NoProfile" and `command`,
/// standard error discarded, for at most POWERSHELL_TIME_LIMIT. Never throws.
PowerShellOutput run_powershell(std::string_view command);

/// Captured output as the probes read it: CR LF read as LF, white space trimmed from both
/// ends. Bytes are kept as they are; the words looked for are ASCII, so the code page in
/// which PowerShell wrote does not matter.
std::string normalise_powershell_output(std::string_view captured);

/// True when the first disk-health run answered nothing, so the disk-drive status is asked.
bool needs_disk_drive_status(const PowerShellOutput& health_status);

/// Judges the disk health from the first run and, when that answered nothing, the second
/// (`disk_drive_status`, ignored otherwise; no value there means the second run failed).
std::string judge_disk_health(const PowerShellOutput& health_status,
                              const PowerShellOutput& disk_drive_status);

std::string judge_media_type(const PowerShellOutput& media_types);
std::string judge_spooler(const PowerShellOutput& spooler_status);

/// The registry locations counted for startup programs, in the order they are read.
struct RunKeyLocation {
    platform::RegistryHive hive;
    std::string_view sub_key;
};
extern const RunKeyLocation RUN_KEY_LOCATIONS[4];

/// The startup count from the value count of each location (no value: not readable).
int total_startup_count(const std::vector<std::optional<unsigned long>>& value_counts);

}  // namespace nurvo::probes
