#pragma once
// Runs the built agent as a real process for end-to-end tests: the Linux program, or
// nurvo_agent.exe under Wine when NURVO_AGENT_UNDER_WINE is set. The program lives in a copy
// beside its own installation settings file, and runs in a working directory of the test's.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nurvo::testing {

/// Added to WINEDLLOVERRIDES for the program under Wine: the files at the places of Wine's own
/// ipconfig.exe and powershell.exe in the system folder run, not Wine's built-in programs.
inline constexpr const char* WINE_STAND_IN_OVERRIDES = "ipconfig.exe,powershell.exe=n,b";

struct AgentLaunch {
    std::filesystem::path working_directory;
    std::optional<std::string> settings_json;        // written beside the program copy when set
    std::map<std::string, std::string> environment;  // added to (or replacing) the test's own
    std::vector<std::string> unset_environment;
};

class AgentProcess {
  public:
    explicit AgentProcess(const AgentLaunch& launch);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    static bool under_wine();
    /// Path of the program as the tests were given it.
    static std::filesystem::path program();

    /// Standard output and error as received so far, carriage returns removed.
    std::string output() const;
    /// Waits until `text` shows up in the output.
    bool wait_for_output(const std::string& text,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    /// Waits until the agent answers on 127.0.0.1:8000.
    bool wait_until_serving(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    /// The exit status once the process has ended; no value when it is still running.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    void kill();
    /// True while the process has not ended.
    bool still_running() const;

    /// The process id of the started program (of Wine's loader under Wine).
    pid_t pid() const { return pid_; }

    /// The folder holding the program copy and its settings file.
    const std::filesystem::path& install_folder() const { return install_folder_; }

  private:
    std::filesystem::path install_folder_;
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::optional<int> exit_status_;
    std::atomic<bool> exited_{false};
    mutable std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

/// Waits until nothing listens on 127.0.0.1:8000 any more; throws std::runtime_error naming
/// the holder when something still does at the end, so that the test fails with the reason.
void wait_until_port_free(std::chrono::milliseconds limit = std::chrono::seconds(30));

/// Settings JSON for a test agent: the given origins, every endpoint pointed at loopback
/// addresses where nothing listens unless the test overrides them.
std::string test_settings(const std::vector<std::string>& allowed_origins,
                          const std::map<std::string, std::string>& overrides = {});

}  // namespace nurvo::testing
