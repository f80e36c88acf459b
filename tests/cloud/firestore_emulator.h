#pragma once
// Google's Cloud Firestore emulator, the real Firestore server code from the Debian package
// google-cloud-cli-firestore-emulator (it runs on Java, package default-jre-headless), started
// on a free loopback port with the project's security rules, for the tests that need it.
//
//     FirestoreEmulator& emulator = FirestoreEmulator::shared();
//     settings["firestore_base_url"] = emulator.base_url();
//     const EmulatorAnswer stored =
//         emulator.send("GET", document_path("device_1"), "", EmulatorAccess::owner);
//
// A program starts one emulator at most (shared() starts it at first use) and it ends with the
// program: when the program dies without cleaning up, the emulator still stops, as a small
// shell that guards it stops it once the program's end of a pipe closes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace nurvo::testing {

/// The project the agent writes to.
inline constexpr const char* FIRESTORE_PROJECT = "nurvo-studio";

/// "/v1/projects/nurvo-studio/databases/(default)/documents", the root of the project's
/// documents in the REST interface.
std::string documents_path();
/// The REST path of a device's telemetry document.
std::string device_document_path(const std::string& device_id);

struct EmulatorAnswer {
    int status = 0;
    std::string body;
    /// The body as JSON; a body that is not JSON gives a JSON text holding it.
    nlohmann::json json() const;
};

enum class EmulatorAccess {
    client,  // as the agent: no credentials, only the API key in the URL; the rules apply
    owner,   // the emulator's administrator ("Authorization: Bearer owner"): no rules apply
};

class FirestoreEmulator {
  public:
    /// Starts the emulator with `rules_file` on a free port of 127.0.0.1, waits until it
    /// answers and warms it up until a request checked by the rules is answered within a
    /// second (a cold emulator takes several seconds over its first ones). Throws
    /// std::runtime_error saying what is missing (naming the package to install) or what
    /// went wrong, with the end of the emulator's log.
    explicit FirestoreEmulator(const std::filesystem::path& rules_file);
    ~FirestoreEmulator();
    FirestoreEmulator(const FirestoreEmulator&) = delete;
    FirestoreEmulator& operator=(const FirestoreEmulator&) = delete;

    /// The emulator of this program with the project's rules (cloud/firestore.rules), started
    /// at first use. A failure to start is thrown again at every later call.
    static FirestoreEmulator& shared();

    unsigned short port() const { return port_; }
    /// "http://127.0.0.1:<port>": the value for the agent's firestore_base_url.
    std::string base_url() const;
    /// How long the emulator took to answer at all, and then to be warm.
    std::chrono::milliseconds start_time() const { return start_time_; }
    std::chrono::milliseconds warm_up_time() const { return warm_up_time_; }

    /// One request to the REST interface; `path` begins with "/v1/" (or "/emulator/").
    EmulatorAnswer send(const std::string& method, const std::string& path,
                        const std::string& body, EmulatorAccess access) const;
    /// Removes every document of `project`.
    void clear(const std::string& project = FIRESTORE_PROJECT) const;

    /// The last part of the emulator's own log.
    std::string log_tail() const;

  private:
    void stop();
    void warm_up();

    std::filesystem::path log_file_;
    std::filesystem::path rules_copy_;
    pid_t guard_pid_ = -1;
    int guard_pipe_ = -1;
    unsigned short port_ = 0;
    std::chrono::milliseconds start_time_{0};
    std::chrono::milliseconds warm_up_time_{0};
};

}  // namespace nurvo::testing
