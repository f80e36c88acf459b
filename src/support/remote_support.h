#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_api/answer.h"
#include "platform/code_signature.h"

namespace nurvo::support {

/// The subject name of the certificate that signs the vendor's AnyDesk.exe. A copy that
/// the agent has not found installed runs only when it carries this signer.
inline constexpr std::string_view ANYDESK_PUBLISHER = "AnyDesk Software GmbH";

inline constexpr std::string_view ANYDESK_PROGRAM_FILES_X86 =
    "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe";
inline constexpr std::string_view ANYDESK_PROGRAM_FILES = "C:\\Program Files\\AnyDesk\\AnyDesk.exe";
inline constexpr std::string_view ANYDESK_FILE_NAME = "AnyDesk.exe";

inline constexpr std::string_view ANYDESK_RUNNING_MESSAGE = "AnyDesk is already running.";
inline constexpr std::string_view ANYDESK_LAUNCHED_MESSAGE = "AnyDesk launched successfully.";
inline constexpr std::string_view ANYDESK_DOWNLOAD_FAILED = "Failed to download AnyDesk";
/// Follows the refusal of a copy whose revocation could not be checked.
inline constexpr std::string_view REVOCATION_UNREACHABLE_ADVICE =
    "This PC could not reach the certificate authority's servers to check that the signing "
    "certificate has not been revoked; the PC's network or proxy must allow them. The copy "
    "has been kept, so the next try needs no new download.";

inline constexpr std::chrono::seconds ANYDESK_DOWNLOAD_TIMEOUT{30};
inline constexpr int ANYDESK_ID_READS = 15;
inline constexpr std::chrono::milliseconds ANYDESK_ID_PAUSE{500};

/// Everything the launcher does to the outside world, one step each, so that its decisions can
/// be followed without real processes, files or downloads.
struct LauncherSettings {
    std::string download_url;
    std::function<std::vector<std::string>()> list_process_names;  // throws when no list
    std::function<std::optional<std::string>()> read_temp_folder;  // the value of TEMP
    std::function<bool(const std::filesystem::path&)> file_exists;
    /// False where no copy can be checked, and so none may be started.
    bool can_verify_signatures = false;
    /// Throws, with the reason, when the file is not accepted (platform::RevocationUnchecked
    /// when only its revocation could not be checked). Answers the file held as checked.
    std::function<platform::FileHold(const std::filesystem::path&)> verify_signature;
    std::function<void(const std::filesystem::path&)> delete_file;
    /// GETs the URL into the file when the status is 200; answers the status.
    std::function<int(const std::string& url, const std::filesystem::path& file)> download;
    std::function<void(const std::filesystem::path&)> start_program;
    std::function<std::optional<std::string>()> read_anydesk_id;
    std::function<void(std::chrono::milliseconds)> pause;
};

/// The files tried in order: the two Program Files copies, then "AnyDesk.exe" in the TEMP
/// folder, or in the working directory (".") when TEMP is unset or empty.
std::vector<std::filesystem::path> anydesk_candidates(const std::optional<std::string>& temp);

/// True when one of the names is "anydesk.exe" in any letter case.
bool is_anydesk_running(const std::vector<std::string>& process_names);

/// POST /api/launch-ultraviewer: reports the ID of a running AnyDesk, or starts an installed
/// copy, or a signed copy in TEMP, or downloads a copy there and starts it once its signature
/// is accepted, then waits up to 15 x 0.5 s for the ID. A copy whose signature is refused is
/// deleted, except when only its revocation could not be checked: that copy is kept (it is
/// most likely genuine) and not started. Every failure becomes the error answer with the
/// failure's text. Requests are handled one at a time, so that a second click finds the
/// AnyDesk the first one started instead of downloading over it.
http_api::Answer launch_ultraviewer(const LauncherSettings& settings);

/// The steps on this system: the real process list, files, signature check, HTTP client,
/// program start and ID reader.
LauncherSettings make_launcher_settings(std::string download_url);

}  // namespace nurvo::support
