/*
 * Runs a local Firestore emulator for the tests. The constructor checks that the emulator program,
 * Java and the rules file exist, picks a free loopback port, copies the rules to a temporary path,
 * and starts the emulator under a guard shell in a process group of its own. It then polls until
 * the emulator answers and warms it up with rounds of refused and allowed requests, recording how
 * long each stage took. shared() keeps a single instance for the whole test run. The write end of
 * a pipe ties the emulator's life to this process; stop(), called by the destructor and on a
 * failed start, closes that end, reaps the guard and kills whatever is left of the group.
 */
#include "cloud/firestore_emulator.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/http_client.h"

// Passed to posix_spawn so the emulator inherits this process's environment, including the JAVA
// and PATH values that require_java checked.
extern char** environ;

namespace nurvo::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* EMULATOR_PACKAGE = "google-cloud-cli-firestore-emulator";
constexpr const char* JAVA_PACKAGE = "default-jre-headless";
// Used when NURVO_FIRESTORE_EMULATOR is unset or empty.
constexpr const char* DEFAULT_EMULATOR =
    "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator";
// The warm-up writes here, apart from the project the tests read back.
constexpr const char* WARM_UP_PROJECT = "nurvo-warm-up";

// Starts the emulator in the background and stops its whole process group (the package's
// launcher script and the Java process under it) as soon as descriptor 3, the test
// program's end of a pipe, closes: when the program stops it, or when the program dies.
// The shell itself ends when the emulator ends, so its exit tells that the emulator is gone.
constexpr const char* GUARD_SCRIPT = R"(
"$@" </dev/null 3<&- &
emulator=$!
{ read -r _ <&3; kill -TERM 0; } &
wait "$emulator"
)";

// True only for a regular file this process may execute; a directory fails even when it has
// execute permission.
bool is_executable(const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path find_emulator() {
    const char* chosen = std::getenv("NURVO_FIRESTORE_EMULATOR");
    const std::filesystem::path path = chosen != nullptr && *chosen != '\0' ? chosen : DEFAULT_EMULATOR;
    if (!is_executable(path)) {
        throw std::runtime_error(
            "Google's Cloud Firestore emulator is missing: no program at " + path.string() +
            ". Install the Debian package " + EMULATOR_PACKAGE +
            " (from Google's Cloud SDK apt repository; scripts/setup.sh installs it where that "
            "repository is reachable), or set NURVO_FIRESTORE_EMULATOR to its "
            "cloud_firestore_emulator program.");
    }
    return path;
}

// The emulator's launcher runs $JAVA, else "java" from PATH.
void require_java() {
    const char* chosen = std::getenv("JAVA");
    if (chosen != nullptr && *chosen != '\0') {
        // A bare name without a slash is accepted unchecked and left to the launcher's own command
        // lookup. A value with a slash must name an executable file.
        if (is_executable(chosen) || std::string(chosen).find('/') == std::string::npos) return;
        throw std::runtime_error(std::string("JAVA names ") + chosen +
                                 ", which is not a program: the Firestore emulator needs Java.");
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty PATH entries are skipped, so PATH=":/usr/bin" is searched only in /usr/bin.
        if (!folder.empty() && is_executable(std::filesystem::path(folder) / "java")) return;
    }
    throw std::runtime_error(std::string("Java is missing (no java on PATH): Google's Cloud "
                                         "Firestore emulator runs on it. Install the Debian "
                                         "package ") +
                             JAVA_PACKAGE + " (scripts/setup.sh installs it).");
}

// Binds to port 0, since the zeroed address leaves the port unset, so the system picks a free
// port. The port is read back and the socket closed before the emulator is started on it.
unsigned short free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    // errno is saved before close(), which may change it.
    const int error = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error(std::string("no free port on 127.0.0.1: ") + std::strerror(error));
    return ntohs(address.sin_port);
}

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A record the rules check field by field before refusing it (no allowed record is needed
// to warm the rules up, and none is left behind).
std::string warm_up_document() {
    return R"({"fields":{"device_id":{"stringValue":"device_0"},"cpu_usage":{"doubleValue":1.0}}})";
}

std::string project_documents(const std::string& project) {
    return "/v1/projects/" + project + "/databases/(default)/documents";
}

}  // namespace

std::string documents_path() { return project_documents(FIRESTORE_PROJECT); }

std::string device_document_path(const std::string& device_id) {
    return documents_path() + "/nurvo_care_devices/" + device_id;
}

// The body parsed as JSON, or, when it does not parse, a JSON string holding the raw body; for
// example Not Found becomes "Not Found".
nlohmann::json EmulatorAnswer::json() const {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(body) : parsed;
}

FirestoreEmulator::FirestoreEmulator(const std::filesystem::path& rules_file) {
    const std::filesystem::path emulator = find_emulator();
    require_java();
    if (!std::filesystem::is_regular_file(rules_file)) {
        throw std::runtime_error("no security rules file at " + rules_file.string());
    }
    port_ = free_loopback_port();
    // The process ID in the name keeps the log and rules files of parallel test processes apart.
    const std::string run_name = "nurvo_firestore_emulator_" + std::to_string(::getpid());
    log_file_ = std::filesystem::temp_directory_path() / (run_name + ".log");
    // The emulator's launcher passes its arguments on unquoted, so the rules go to it from a
    // path without spaces, whatever folder the project was cloned into.
    rules_copy_ = std::filesystem::temp_directory_path() / (run_name + ".rules");
    // overwrite_existing replaces a copy left by an earlier run that had the same process ID.
    std::filesystem::copy_file(rules_file, rules_copy_,
                               std::filesystem::copy_options::overwrite_existing);

    int pipe_fds[2];
    // Both ends are close-on-exec, so no other child inherits the write end and keeps the guard's
    // read from ever ending. The dup2 to descriptor 3 below clears the flag on the guard's copy of
    // the read end.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    // After the script, "sh" becomes $0, and the emulator path with its flags becomes "$@".
    std::vector<std::string> arguments = {
        "/bin/sh", "-c", GUARD_SCRIPT, "sh", emulator.string(), "--host", "127.0.0.1",
        "--port", std::to_string(port_), "--rules", rules_copy_.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The guard gets stdin from /dev/null, stdout and stderr appended to the log, the pipe's read
    // end as descriptor 3, and every higher descriptor closed.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the guard's PID the group ID, which is why stop() can signal
    // -guard_pid_.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, stopped as a whole
    const int spawned =
        posix_spawn(&guard_pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[0]);
    if (spawned != 0) {
        ::close(pipe_fds[1]);
        guard_pid_ = -1;
        throw std::runtime_error(std::string("posix_spawn /bin/sh: ") + std::strerror(spawned));
    }
    guard_pipe_ = pipe_fds[1];

    try {
        const auto start = Clock::now();
        for (;;) {
            int status = 0;
            // The guard exits only after the emulator does. Reaping it here sets guard_pid_ to -1,
            // so stop() does not wait for it a second time.
            if (::waitpid(guard_pid_, &status, WNOHANG) == guard_pid_) {
                guard_pid_ = -1;
                throw std::runtime_error("the Firestore emulator ended before it answered");
            }
            try {
                // Any 200 answer to GET / means the emulator is listening. Connection errors
                // before that are ignored until the 180-second limit.
                if (send("GET", "/", "", EmulatorAccess::client).status == 200) break;
            } catch (const std::exception&) {
                // not listening yet
            }
            if (since(start) > 180s) {
                throw std::runtime_error("the Firestore emulator did not answer within 180 s");
            }
            std::this_thread::sleep_for(100ms);
        }
        start_time_ = since(start);
        warm_up();
    } catch (const std::exception& error) {
        // The log tail is read before stop(), and the last 3000 bytes go into the message so that
        // the emulator's own output shows in the test failure.
        const std::string tail = log_tail();
        stop();
        throw std::runtime_error(std::string(error.what()) + " (" + emulator.string() +
                                 " on 127.0.0.1:" + std::to_string(port_) +
                                 "). Its log ends:\n" + tail);
    }
}

FirestoreEmulator::~FirestoreEmulator() {
    stop();
    std::error_code ignored;
    std::filesystem::remove(log_file_, ignored);
    std::filesystem::remove(rules_copy_, ignored);
}

// The statics make the first call the only start attempt. After a failure, its text is kept, and
// each later call throws it again without a new start.
FirestoreEmulator& FirestoreEmulator::shared() {
    static std::unique_ptr<FirestoreEmulator> emulator;
    static std::string failure;
    if (!emulator && failure.empty()) {
        try {
            emulator = std::make_unique<FirestoreEmulator>(NURVO_FIRESTORE_RULES_FILE);
            std::cout << "[firestore emulator] 127.0.0.1:" << emulator->port() << " answered after "
                      << emulator->start_time().count() << " ms, warm "
                      << emulator->warm_up_time().count() << " ms later" << std::endl;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!emulator) throw std::runtime_error(failure);
    return *emulator;
}

std::string FirestoreEmulator::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Every request has a 30-second timeout and gets Content-Type only when it has a body. Owner
// requests carry the bearer token "owner"; the warm-up expects such writes to get 200 where the
// same write as a client gets 403.
EmulatorAnswer FirestoreEmulator::send(const std::string& method, const std::string& path,
                                       const std::string& body, EmulatorAccess access) const {
    platform::HttpRequest request;
    request.method = method;
    request.url = base_url() + path;
    request.body = body;
    request.timeout = 30s;
    if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
    if (access == EmulatorAccess::owner) request.headers.push_back({"Authorization", "Bearer owner"});
    const platform::HttpResponse response = platform::http_send(request);
    return EmulatorAnswer{response.status, response.body};
}

// A DELETE under the /emulator prefix removes the project's documents; any status other than 200
// throws.
void FirestoreEmulator::clear(const std::string& project) const {
    const EmulatorAnswer answer = send(
        "DELETE", "/emulator" + project_documents(project), "", EmulatorAccess::owner);
    if (answer.status != 200) {
        throw std::runtime_error("clearing the emulator's project " + project + " answered " +
                                 std::to_string(answer.status) + ": " + answer.body);
    }
}

// Rounds of the three kinds of request the tests make (a write past the rules, a write as the
// owner, an owner's read) until a whole round takes under a second.
void FirestoreEmulator::warm_up() {
    const auto start = Clock::now();
    const std::string document = project_documents(WARM_UP_PROJECT) + "/nurvo_care_devices/device_0";
    // Runs at least two rounds and stops at the first round from the second on that takes under a
    // second. For example, rounds of 4 s, 1.5 s and 0.6 s end after the third.
    for (int round = 1;; ++round) {
        const auto round_start = Clock::now();
        const EmulatorAnswer refused = send("PATCH", document, warm_up_document(), EmulatorAccess::client);
        const EmulatorAnswer written = send("PATCH", document, warm_up_document(), EmulatorAccess::owner);
        const EmulatorAnswer read = send("GET", document, "", EmulatorAccess::owner);
        if (refused.status != 403 || written.status != 200 || read.status != 200) {
            throw std::runtime_error(
                "the emulator's warm-up answers were " + std::to_string(refused.status) + " (a "
                "write the rules refuse, 403 expected), " + std::to_string(written.status) +
                " and " + std::to_string(read.status) + " (the owner's write and read, 200 expected)");
        }
        if (round >= 2 && since(round_start) < 1s) break;
        if (since(start) > 120s) {
            throw std::runtime_error("the emulator was still slow after 120 s of warm-up");
        }
    }
    // Clearing the warm-up project leaves no document from the warm-up behind.
    clear(WARM_UP_PROJECT);
    warm_up_time_ = since(start);
}

std::string FirestoreEmulator::log_tail() const {
    std::ifstream file(log_file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The tail is cut by bytes and may begin partway through a UTF-8 character.
    constexpr size_t TAIL = 3000;
    return text.size() > TAIL ? text.substr(text.size() - TAIL) : text;
}

void FirestoreEmulator::stop() {
    // Closing the write end ends the guard's read, and the guard then sends SIGTERM to the whole
    // group.
    if (guard_pipe_ >= 0) {
        ::close(guard_pipe_);  // the guard now stops the emulator's whole group
        guard_pipe_ = -1;
    }
    // guard_pid_ is -1 when the spawn failed, the guard was already reaped, or stop() already ran,
    // so a second call only returns.
    if (guard_pid_ <= 0) return;
    const pid_t group = guard_pid_;
    int status = 0;
    ::waitpid(guard_pid_, &status, 0);
    guard_pid_ = -1;
    // Java runs its shutdown hooks on SIGTERM; give it a moment, then end what is left.
    const auto deadline = Clock::now() + 10s;
    while (::kill(-group, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ::kill(-group, SIGKILL);
}

}  // namespace nurvo::testing
