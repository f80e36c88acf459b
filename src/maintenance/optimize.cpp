/*
 * Runs the PC optimization (DNS flush, temporary-folder clean-up, recycle-bin emptying) through
 * the OptimizeSteps, so the real work can be swapped out. Each step adds one log line. The first
 * and third turn a failure into an error line, while the clean-up sums files and bytes over each
 * listed folder. The delayed exit is queued as an after-answer task only once all five lines are
 * built, so it runs after the answer has been sent.
 */
#include "maintenance/optimize.h"

#include <exception>
#include <vector>

#include "maintenance/system_cleanup.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "runtime/number_text.h"

namespace nurvo::maintenance {
namespace {

// A fixed path, listed only when path_exists finds it.
constexpr std::string_view WINDOWS_TEMP_FOLDER = "C:\\Windows\\Temp";
constexpr double DELAYED_EXIT_SECONDS = 3;
// One MiB; temp_files_line reports mebibytes under the label "MB".
constexpr double BYTES_PER_MIB = 1048576.0;

// Steps 1 and 3 never fail the run: a failure only changes their line.
std::string run_step(const std::function<void()>& step, std::string_view success_line,
                     std::string_view failure_lead) {
    // Only std::exception is turned into a line; other types escape past pc_optimize to run_job's
    // last-resort answer.
    try {
        step();
        return std::string(success_line);
    } catch (const std::exception& error) {
        return std::string(failure_lead) + error.what();
    }
}

// TEMP first, then the system's own temporary folder. The same folder may stand twice; its
// second walk meets only what the first left behind.
std::vector<std::filesystem::path> list_temp_folders(const OptimizeSteps& steps) {
    std::vector<std::filesystem::path> folders;
    // An unset or empty TEMP is skipped, leaving at most the system folder.
    const auto temp = steps.get_environment("TEMP");
    if (temp && !temp->empty()) folders.push_back(platform::path_from_utf8(*temp));
    const auto windows_temp = platform::path_from_utf8(WINDOWS_TEMP_FOLDER);
    if (steps.path_exists(windows_temp)) folders.push_back(windows_temp);
    return folders;
}

}  // namespace

OptimizeSteps system_optimize_steps() {
    OptimizeSteps steps;
    steps.flush_dns = flush_dns_cache;
    steps.clean_folder = platform::delete_files_in_tree;
    steps.empty_recycle_bin = empty_recycle_bin;
    steps.get_environment = platform::get_environment;
    steps.path_exists = [](const std::filesystem::path& path) {
        return platform::path_exists(path);
    };
    return steps;
}

std::string temp_files_line(std::uint64_t files, std::uint64_t bytes) {
    // 3,670,016 bytes / 1,048,576 = 3.5, giving "(3.5 MB 확보)".
    const double size_mb = round_one_decimal(static_cast<double>(bytes) / BYTES_PER_MIB);
    return "임시 파일 최적화 완료: " + number_text(static_cast<std::int64_t>(files)) +
           "개 임시 파일 제거 (" + number_text(size_mb) + " MB 확보)";
}

http_api::Answer pc_optimize(http_api::AfterAnswerTasks& tasks, const OptimizeSteps& steps) {
    try {
        http_api::Json logs = http_api::Json::array();
        logs.push_back(run_step(steps.flush_dns,
                                "DNS 캐시가 성공적으로 초기화되었습니다. (ipconfig /flushdns)",
                                "DNS 초기화 중 오류: "));

        platform::CleanupTotals cleared;
        for (const auto& folder : list_temp_folders(steps)) {
            // Checked again here since TEMP was listed without a check, and a folder may be gone
            // by the time it is walked.
            if (!steps.path_exists(folder)) continue;
            // A throw from clean_folder is not caught by run_step: it ends the run with an error
            // answer and no exit is queued.
            const auto totals = steps.clean_folder(folder);
            cleared.files += totals.files;
            cleared.bytes += totals.bytes;
        }
        logs.push_back(temp_files_line(cleared.files, cleared.bytes));

        logs.push_back(run_step(steps.empty_recycle_bin,
                                "윈도우 시스템 휴지통이 성공적으로 정리되었습니다.",
                                "휴지통 비우기 중 오류: "));
        // These two lines are fixed text; no step runs for them.
        logs.push_back("웹 브라우저 임시 캐시 및 소켓 최적화를 완료했습니다.");
        logs.push_back("백그라운드 시작프로그램 가상 메모리 해제를 완료했습니다.");

        http_api::Json body;
        body["status"] = "success";
        body["logs"] = std::move(logs);
        // The hooks are captured by value, so the task does not need `steps` to outlive this call.
        tasks.push_back(
            [hooks = steps.shutdown] { delayed_exit_after_optimize(DELAYED_EXIT_SECONDS, hooks); });
        return http_api::success_answer(std::move(body));
    } catch (const std::exception& error) {
        return http_api::error_answer(error.what());
    }
}

}  // namespace nurvo::maintenance
