#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <thread>

#include "platform/posix/unique_fd.h"
#include "platform/system_error_text.h"
#include "platform/utf8_path.h"

extern char** environ;

namespace nurvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_error(std::string_view call, std::string_view subject, int error) {
    throw SystemError(format_system_error(call, subject, describe_errno(error), error));
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() {
        posix_spawnattr_init(&attributes);
        // The agent may ignore SIGPIPE or block signals on its threads; a child should not
        // start with either.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

/// argv for the child: the program name first, then the arguments; the pointers borrow the
/// strings, which outlive the spawn call.
std::vector<char*> make_argv(const std::string& program,
                             const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

/// Standard input and standard error read from and go to /dev/null; standard output goes
/// to `output_fd`, or to /dev/null as well when it is negative.
void direct_streams(FileActions& files, int output_fd) {
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&files.actions, output_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
}

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int output_fd) {
    FileActions files;
    direct_streams(files, output_fd);
    SpawnAttributes attributes;
    std::vector<char*> argv = make_argv(program, arguments);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes,
                                  argv.data(), environ);
    if (error != 0) throw_error("posix_spawn", program, error);
    return pid;
}

void reap_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

/// True once the child has ended (and is reaped), false when it still runs.
bool try_reap(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got == 0) return false;
        if (errno != EINTR) return true;  // ECHILD: nothing left to wait for
    }
}

/// Milliseconds left until `deadline`, as poll takes them.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

/// Reads `fd` until end of file or `deadline`; answers whether end of file was reached.
bool read_until(int fd, Clock::time_point deadline, std::string& output,
                const std::string& program) {
    char buffer[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_error("poll", program, errno);
        }
        if (ready == 0) return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw_error("read", program, errno);
        }
        if (got == 0) return true;
        output.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

CapturedRun run_and_capture(const std::filesystem::path& program_path,
                            const std::vector<std::string>& arguments,
                            std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const std::string program = path_to_utf8(program_path);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_error("pipe2", program, errno);
    UniqueFd read_end(new int(ends[0]));
    UniqueFd write_end(new int(ends[1]));

    const pid_t pid = spawn(program, arguments, *write_end);
    write_end.reset();  // the child holds the only writer now, so its end gives end of file

    CapturedRun run;
    bool ended = false;
    try {
        const bool at_end = read_until(*read_end, deadline, run.standard_output, program);
        // Output closed: the child ends at once, unless it closed its output on purpose.
        // Output still open at the limit: a child that has ended left a process of its own
        // holding the pipe, which should not cost it the run.
        ended = try_reap(pid);
        while (at_end && !ended && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ended = try_reap(pid);
        }
    } catch (...) {
        ::kill(pid, SIGKILL);
        reap_blocking(pid);
        throw;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        reap_blocking(pid);
        throw SystemError(format_system_error(
            "waitpid", program,
            "did not end within " + std::to_string(limit.count()) + " ms and was killed",
            ETIMEDOUT));
    }
    return run;
}

void run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    reap_blocking(spawn(path_to_utf8(program), arguments, -1));
}

void start_detached(const std::filesystem::path& path) {
    const std::string program = path.string();
    std::vector<char*> argv = make_argv(program, {});
    // Like a detached Windows program: none of the agent's streams (a pipe the agent's own
    // parent waits on would stay open), and a session of its own, out of reach of the
    // agent's terminal.
    FileActions files;
    direct_streams(files, -1);
    SpawnAttributes attributes;
    short flags = 0;
    posix_spawnattr_getflags(&attributes.attributes, &flags);
    posix_spawnattr_setflags(&attributes.attributes, flags | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes,
                                  argv.data(), environ);
    if (error != 0) throw_error("posix_spawn", path_to_utf8(path), error);
    // Nobody waits for this child; a thread of its own reaps it so that no zombie remains.
    std::thread([pid] { reap_blocking(pid); }).detach();
}

}  // namespace nurvo::platform
