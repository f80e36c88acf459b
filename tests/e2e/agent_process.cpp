#include "e2e/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "e2e/port_holder.h"
#include "support/raw_http_client.h"

extern char** environ;

namespace nurvo::testing {
namespace {

// Every suite that starts an agent on 127.0.0.1:8000 (this one, run twice, and the browser
// tests) holds this lock for its whole run, so that no test talks to another suite's agent.
struct PortLock {
    PortLock() {
        const int fd =
            ::open("/tmp/nurvo_agent_port_8000.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
};
const PortLock port_lock;

std::filesystem::path fresh_install_folder() {
    static int counter = 0;
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("nurvo_e2e_install_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

bool port_answers() {
    try {
        send_request(8000, "GET", "/__probe", {}, {}, std::chrono::milliseconds(500));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool AgentProcess::under_wine() {
    const char* value = std::getenv("NURVO_AGENT_UNDER_WINE");
    return value != nullptr && std::string(value) == "1";
}

std::filesystem::path AgentProcess::program() {
    const char* value = std::getenv("NURVO_AGENT_EXE");
    if (value == nullptr) throw std::runtime_error("NURVO_AGENT_EXE is not set");
    return value;
}

AgentProcess::AgentProcess(const AgentLaunch& launch) : install_folder_(fresh_install_folder()) {
    const auto source = program();
    const auto copy = install_folder_ / source.filename();
    std::filesystem::copy_file(source, copy);
    if (launch.settings_json) {
        FILE* file = std::fopen((install_folder_ / "nurvo_agent_settings.json").c_str(), "wb");
        std::fwrite(launch.settings_json->data(), 1, launch.settings_json->size(), file);
        std::fclose(file);
    }

    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : launch.unset_environment) environment.erase(name);
    for (const auto& [name, value] : launch.environment) environment[name] = value;
    if (under_wine()) {
        environment.try_emplace("WINEDEBUG", "-all");
        // Wine starts its own ipconfig for any file at that name in the system folder unless
        // told otherwise; the tests put their stand-ins there.
        std::string& overrides = environment["WINEDLLOVERRIDES"];
        overrides += std::string(overrides.empty() ? "" : ";") + WINE_STAND_IN_OVERRIDES;
    }
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : environment) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> arguments;
    if (under_wine()) arguments.push_back("wine");
    arguments.push_back(copy.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing else of this process: an inherited listening socket of a stand-in would keep
    // taking connections after the stand-in has gone.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, launch.working_directory.c_str());
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error(std::string("posix_spawnp: ") + std::strerror(spawned));
    }
    output_fd_ = pipe_fds[0];
    // Wine's helper processes may inherit the pipe and keep it open after the agent is gone,
    // so the reader never waits for the end of the pipe alone: once the process has ended it
    // takes what is left and stops.
    reader_ = std::thread([this] {
        char buffer[4096];
        for (;;) {
            pollfd ready{output_fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            if (polled > 0) {
                const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
                if (got <= 0) break;
                std::lock_guard lock(mutex_);
                for (ssize_t i = 0; i < got; ++i) {
                    if (buffer[i] != '\r') output_ += buffer[i];
                }
            } else if (exited_) {
                break;
            }
        }
    });
}

AgentProcess::~AgentProcess() {
    kill();
    if (reader_.joinable()) reader_.join();
    if (output_fd_ >= 0) ::close(output_fd_);
    std::error_code ignored;
    std::filesystem::remove_all(install_folder_, ignored);
}

std::string AgentProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool AgentProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return output().find(text) != std::string::npos;
}

bool AgentProcess::still_running() const {
    if (exited_) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended process for wait_for_exit to collect.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == 0;
}

bool AgentProcess::wait_until_serving(std::chrono::milliseconds limit) const {
    // Another agent could hold the port; only an answer while ours is still alive counts.
    if (!wait_for_output("[Agent] Starting local API server", limit)) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!still_running()) return false;
        if (port_answers()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return still_running() && output().find("Cannot listen") == std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<int> AgentProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (exit_status_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            exited_ = true;
            if (reader_.joinable()) reader_.join();
            return exit_status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void AgentProcess::kill() {
    if (exit_status_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_for_exit(std::chrono::seconds(30));
}

void wait_until_port_free(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (port_taken(8000)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(
                "127.0.0.1:8000 is still taken after " + std::to_string(limit.count()) +
                " ms, by " + describe_port_holder(8000) +
                "; the agent under test could not listen there (run the suite in a network "
                "namespace of its own)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string test_settings(const std::vector<std::string>& allowed_origins,
                          const std::map<std::string, std::string>& overrides) {
    nlohmann::ordered_json settings = {
        {"api_key", "AIzaTestKey-0123456789abcdefghijklmnopq"},
        {"gemini_api_key_fallback", "AIzaGeminiFallback-0123456789abcdefghij"},
        {"allowed_origins", allowed_origins},
        // Nothing listens on port 9 of loopback: every outbound call fails at once.
        {"firestore_base_url", "http://127.0.0.1:9"},
        {"gemini_base_url", "http://127.0.0.1:9"},
        {"speed_test_url", "http://127.0.0.1:9/__down?bytes=2500000"},
        {"anydesk_download_url", "http://127.0.0.1:9/AnyDesk.exe"},
        {"public_dns_address", "127.0.0.1"},
        {"dns_check_host", "localhost"},
    };
    for (const auto& [name, value] : overrides) settings[name] = value;
    return settings.dump(2);
}

}  // namespace nurvo::testing
