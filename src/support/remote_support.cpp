#include "support/remote_support.h"

#include <exception>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "platform/child_process.h"
#include "platform/code_signature.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process_list.h"
#include "platform/utf8_path.h"
#include "support/anydesk_id.h"

namespace nurvo::support {
namespace {

using http_api::Json;

// Two clicks in a row would otherwise both find AnyDesk not running and both start it, or
// download into the same TEMP copy while the other checks or starts it.
std::mutex launch_mutex;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lower_ascii(text[i]) != lower[i]) return false;
    }
    return true;
}

Json id_value(const std::optional<std::string>& id) { return id ? Json(*id) : Json(nullptr); }

http_api::Answer success(std::string_view message, const std::optional<std::string>& id) {
    Json body;
    body["status"] = "success";
    body["message"] = message;
    body["anydesk_id"] = id_value(id);
    return http_api::success_answer(std::move(body));
}

/// Checks the signature of a copy that nobody installed; a copy the check refuses must not
/// stay where the next request would find it again, so it is deleted before the failure. Only
/// a copy whose revocation could not be checked stays: it is most likely genuine, and
/// deleting it would only make every click download it again. Answers the copy held as it
/// was checked.
platform::FileHold accept_or_delete(const LauncherSettings& settings,
                                    const std::filesystem::path& file) {
    std::string refusal;
    try {
        return settings.verify_signature(file);
    } catch (const platform::RevocationUnchecked& error) {
        throw std::runtime_error("AnyDesk.exe was not started: " + std::string(error.what()) +
                                 ". " + std::string(REVOCATION_UNREACHABLE_ADVICE));
    } catch (const std::exception& error) {
        refusal = error.what();
    }
    try {
        settings.delete_file(file);
    } catch (const std::exception& error) {
        throw std::runtime_error("AnyDesk.exe was not started: its signature was refused (" +
                                 refusal + ") and deleting it failed: " + error.what());
    }
    throw std::runtime_error("AnyDesk.exe was not started and has been deleted: " + refusal);
}

/// The file to start and, for a copy that was checked, its hold.
struct ChosenProgram {
    std::filesystem::path file;
    platform::FileHold hold;
};

ChosenProgram choose_program(const LauncherSettings& settings) {
    const auto candidates = anydesk_candidates(settings.read_temp_folder());
    const std::filesystem::path& temp_copy = candidates.back();
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!settings.file_exists(candidates[i])) continue;
        // The Program Files folders only take what an administrator installed; TEMP takes
        // anything the user's programs put there.
        const bool installed = i + 1 < candidates.size();
        if (installed) return {candidates[i], nullptr};
        return {candidates[i], accept_or_delete(settings, candidates[i])};
    }
    if (settings.download(settings.download_url, temp_copy) != 200) {
        throw std::runtime_error(std::string(ANYDESK_DOWNLOAD_FAILED));
    }
    return {temp_copy, accept_or_delete(settings, temp_copy)};
}

std::optional<std::string> wait_for_id(const LauncherSettings& settings) {
    std::optional<std::string> id;
    for (int read = 0; read < ANYDESK_ID_READS; ++read) {
        settings.pause(ANYDESK_ID_PAUSE);
        id = settings.read_anydesk_id();
        if (id && !id->empty()) break;
    }
    return id;
}

http_api::Answer launch(const LauncherSettings& settings) {
    if (is_anydesk_running(settings.list_process_names())) {
        return success(ANYDESK_RUNNING_MESSAGE, settings.read_anydesk_id());
    }
    if (!settings.can_verify_signatures) {
        // A copy from TEMP or the download could not be checked; none is fetched at all.
        throw std::runtime_error(
            "AnyDesk cannot be started: no code-signature verifier on this system to check it");
    }
    ChosenProgram chosen = choose_program(settings);
    // Held from the check until the program runs, so that nobody can swap the file between.
    settings.start_program(chosen.file);
    chosen.hold.reset();
    return success(ANYDESK_LAUNCHED_MESSAGE, wait_for_id(settings));
}

}  // namespace

std::vector<std::filesystem::path> anydesk_candidates(const std::optional<std::string>& temp) {
    const std::string folder = temp && !temp->empty() ? *temp : std::string(".");
    return {platform::path_from_utf8(ANYDESK_PROGRAM_FILES_X86),
            platform::path_from_utf8(ANYDESK_PROGRAM_FILES),
            platform::path_from_utf8(folder) / platform::path_from_utf8(ANYDESK_FILE_NAME)};
}

bool is_anydesk_running(const std::vector<std::string>& process_names) {
    for (const auto& name : process_names) {
        if (equals_ignoring_case(name, "anydesk.exe")) return true;
    }
    return false;
}

http_api::Answer launch_ultraviewer(const LauncherSettings& settings) {
    std::lock_guard lock(launch_mutex);
    try {
        return launch(settings);
    } catch (const std::exception& error) {
        return http_api::error_answer(error.what());
    }
}

LauncherSettings make_launcher_settings(std::string download_url) {
    LauncherSettings settings;
    settings.download_url = std::move(download_url);
    settings.list_process_names = platform::list_process_names;
    settings.read_temp_folder = [] { return platform::get_environment("TEMP"); };
    settings.file_exists = [](const std::filesystem::path& file) {
        return platform::path_exists(file);
    };
    settings.can_verify_signatures = platform::has_code_signature_verifier();
    settings.verify_signature = [](const std::filesystem::path& file) {
        return platform::verify_code_signature(file, ANYDESK_PUBLISHER);
    };
    settings.delete_file = platform::delete_file;
    settings.download = [](const std::string& url, const std::filesystem::path& file) {
        platform::HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeout = ANYDESK_DOWNLOAD_TIMEOUT;
        return platform::http_download_to_file(request, file);
    };
    settings.start_program = platform::start_detached;
    settings.read_anydesk_id = get_anydesk_id;
    settings.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return settings;
}

}  // namespace nurvo::support
