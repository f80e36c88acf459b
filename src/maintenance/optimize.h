#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_api/answer.h"
#include "platform/tree_cleanup.h"
#include "runtime/activity.h"

namespace nurvo::maintenance {

/// What an optimize run does to the PC. `system_optimize_steps()` gives the real work; tests
/// put their own in to watch a run without touching the PC.
struct OptimizeSteps {
    std::function<void()> flush_dns;  // throws when it fails
    std::function<platform::CleanupTotals(const std::filesystem::path&)> clean_folder;
    std::function<void()> empty_recycle_bin;  // throws when it fails
    std::function<std::optional<std::string>(std::string_view name)> get_environment;
    std::function<bool(const std::filesystem::path&)> path_exists;
    ShutdownHooks shutdown;  // used by the delayed exit the run queues
};

OptimizeSteps system_optimize_steps();

/// The temporary-files line: the count, and the bytes in MiB rounded to one decimal.
std::string temp_files_line(std::uint64_t files, std::uint64_t bytes);

/// POST /api/optimize: flushes the DNS cache, deletes the files in the temporary folders,
/// empties the recycle bin and answers the five log lines. A successful run queues the
/// delayed exit, so the agent ends 3 seconds after this answer has been sent.
http_api::Answer pc_optimize(http_api::AfterAnswerTasks& tasks, const OptimizeSteps& steps);

}  // namespace nurvo::maintenance
