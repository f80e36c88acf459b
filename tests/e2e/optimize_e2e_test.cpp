// The optimize run of the real program against temporary trees the tests build, on Linux and
// as nurvo_agent.exe under Wine.
#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "e2e/windows_stand_ins.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

// posix_spawnp gets this environment, so programs run by run_program inherit the test's
// environment unchanged.
extern char** environ;

namespace nurvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* ORIGIN = "https://care.nurvo.example";
// These are the fixed log lines of a success answer, compared byte for byte with the agent's
// output.
const std::string DNS_OK = "DNS 캐시가 성공적으로 초기화되었습니다. (ipconfig /flushdns)";
const std::string BIN_OK = "윈도우 시스템 휴지통이 성공적으로 정리되었습니다.";
const std::string LINE_4 = "웹 브라우저 임시 캐시 및 소켓 최적화를 완료했습니다.";
const std::string LINE_5 = "백그라운드 시작프로그램 가상 메모리 해제를 완료했습니다.";
const std::string EXIT_LINE = "[Agent] Optimization complete - shutting down automatically.";

void make_file(const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// symlink_status tests the link itself, not its target, so a symlink counts as present even if its
// target is gone.
bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// For example, temp_files_line(5, "0.8") puts the count 5 and the size text "0.8" into the fixed
// sentence.
std::string temp_files_line(int files, const std::string& size) {
    return "임시 파일 최적화 완료: " + std::to_string(files) + "개 임시 파일 제거 (" + size +
           " MB 확보)";
}

// ordered_json keeps "status" before "logs", so dump() matches the agent's text byte for byte.
// Only the first two of the five lines vary.
std::string success_body(const std::string& dns_line, const std::string& temp_line) {
    return OrderedJson{{"status", "success"},
                       {"logs", {dns_line, temp_line, BIN_OK, LINE_4, LINE_5}}}
        .dump();
}

// Runs a program to its end and gives back its standard output.
std::string run_program(const std::vector<std::string>& arguments, int* status = nullptr) {
    int pipe_fds[2];
    // With O_CLOEXEC, the child keeps only the write end duplicated onto stdout, so the read loop
    // below sees end of file once the child exits.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // Stderr goes to /dev/null so Wine's diagnostics never mix into the output callers parse.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The arguments are copied because argv needs non-const char pointers.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
        int wait_status = 0;
        ::waitpid(pid, &wait_status, 0);
        // The status is -1 when the child was killed by a signal, and also when it could not be
        // spawned.
        if (status) *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    } else if (status) {
        *status = -1;
    }
    ::close(pipe_fds[0]);
    return output;
}

// Wine builds a program's TEMP from its registry, whatever the Unix environment says, so
// under Wine the tests set it there - and put back what was there before.
class WineTempSetting {
  public:
    WineTempSetting() {
        // Both keys' TEMP values are saved at construction, before set or unset changes anything.
        for (const auto& key : KEYS) saved_.push_back(read(key));
    }
    // Each saved value is written back with its original type, and values that were absent are
    // deleted, so both keys end as they were found.
    ~WineTempSetting() {
        for (size_t i = 0; i < KEYS.size(); ++i) {
            if (saved_[i]) {
                wine_reg({"add", KEYS[i], "/v", "TEMP", "/t", saved_[i]->type, "/d",
                          saved_[i]->value, "/f"});
            } else {
                wine_reg({"delete", KEYS[i], "/v", "TEMP", "/f"});
            }
        }
    }
    void set(const std::string& windows_value) {
        // Only the user key is written, since its value wins over the machine's.
        wine_reg({"add", KEYS[0], "/v", "TEMP", "/t", "REG_SZ", "/d", windows_value, "/f"});
    }
    void unset() {
        // Both keys are cleared so no TEMP value applies at all.
        for (const auto& key : KEYS) wine_reg({"delete", key, "/v", "TEMP", "/f"});
    }

  private:
    struct Value {
        std::string type;
        std::string value;
    };
    // The user's value wins over the machine's; the machine's applies when the user has none.
    inline static const std::vector<std::string> KEYS = {
        "HKCU\\Environment",
        "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"};

    static void wine_reg(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"wine", "reg"});
        // The exit status is ignored, so deleting a value that does not exist passes silently.
        run_program(arguments);
    }
    // "    TEMP    REG_SZ    C:\users\root\Temp" in the answer of "reg query".
    static std::optional<Value> read(const std::string& key) {
        int status = 0;
        std::string output = run_program({"wine", "reg", "query", key, "/v", "TEMP"}, &status);
        // A non-zero status from reg query means the value is absent.
        if (status != 0) return std::nullopt;
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        const auto name = output.find("    TEMP    ");
        if (name == std::string::npos) return std::nullopt;
        // The offset 12 is the length of "    TEMP    ". In the example above, the type is
        // "REG_SZ" and the value is the text after the next four spaces, up to the line end.
        const auto type_start = name + 12;
        const auto type_end = output.find("    ", type_start);
        const auto line_end = output.find('\n', type_end);
        return Value{output.substr(type_start, type_end - type_start),
                     output.substr(type_end + 4, line_end - type_end - 4)};
    }

    std::vector<std::optional<Value>> saved_;
};

// Wine's own C:\Windows\Temp, which the agent walks after TEMP.
fs::path wine_windows_temp() { return wine_prefix() / "drive_c" / "windows" / "temp"; }

void empty_folder(const fs::path& folder) {
    // Only the folder's entries are removed; the folder itself stays.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// Makes a file that the agent cannot delete: read-only under Wine, as Windows marks it;
// immutable on Linux, since the tests run as root and permissions do not stop root.
class UndeletableFile {
  public:
    explicit UndeletableFile(const fs::path& path) : path_(path) {
        if (AgentProcess::under_wine()) {
            fs::permissions(path_,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        } else {
            set_immutable(true);
        }
    }
    ~UndeletableFile() {
        if (AgentProcess::under_wine()) {
            // Adding owner_all back makes the file deletable again, so TempFolder can clean up.
            fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add);
        } else {
            set_immutable(false);
        }
    }

  private:
    void set_immutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int flags = 0;
        ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
        // Only the immutable flag is toggled; the file's other flags are kept.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << "needs root on ext4 or the like";
        ::close(fd);
    }
    fs::path path_;
};

class OptimizeE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        wait_until_port_free();
        if (AgentProcess::under_wine()) {
            install_system_stand_ins();
            wine_temp_.emplace();
            empty_folder(wine_windows_temp());
        }
    }

    // TEMP as the agent will see it: a path, an empty text, or unset.
    AgentLaunch launch_with_temp(const std::optional<fs::path>& temp) {
        AgentLaunch launch;
        launch.working_directory = working_.path();
        launch.settings_json = test_settings({ORIGIN});
        if (AgentProcess::under_wine()) {
            if (!temp) {
                wine_temp_->unset();
            } else {
                // An empty path writes an empty REG_SZ value, which means TEMP is set but empty;
                // this differs from unset.
                wine_temp_->set(temp->empty() ? std::string() : windows_path(*temp));
            }
        } else if (!temp) {
            // On Linux, an unset TEMP is removed from the agent's environment rather than set to
            // empty.
            launch.unset_environment.push_back("TEMP");
        } else {
            launch.environment["TEMP"] = temp->string();
        }
        return launch;
    }

    static RawResponse optimize() {
        return send_request(8000, "POST", "/api/optimize", {{"Origin", ORIGIN}}, {}, 120s);
    }

    TempFolder working_{"nurvo_e2e_work"};
    std::optional<WineTempSetting> wine_temp_;
};

TEST_F(OptimizeE2E, CleansTheTreeAnswersFiveLinesAndEndsThreeSecondsLater) {
    TempFolder temp("nurvo_e2e_temp");
    TempFolder outside("nurvo_e2e_outside");
    const fs::path& top = temp.path();
    fs::create_directories(top / "sub" / "deeper" / "deepest");
    fs::create_directories(top / "사용자 폴더" / "캐시");
    // The removed files total 262144+0+262144+131072+131072 = 786432 bytes. stuck.tmp stays, so
    // its 5000000 bytes are not counted.
    make_file(top / "a.tmp", 262144);
    make_file(top / "zero.tmp", 0);
    make_file(top / "sub" / "b.tmp", 262144);
    make_file(top / "sub" / "deeper" / "c.tmp", 131072);
    make_file(top / "사용자 폴더" / "캐시" / "한글 이름.dat", 131072);
    make_file(top / "stuck.tmp", 5000000);
    make_file(outside.path() / "precious.doc", 777);
    // The symlink leads out of the tree. The expectations below show the agent removes neither the
    // link nor anything behind it.
    fs::create_symlink(outside.path(), top / "sub" / "to_outside");
    int files = 5;  // 786432 bytes, exactly 0.75 MiB: "0.8" once rounded half to even
    if (AgentProcess::under_wine()) {
        // The second folder walked; its 0 bytes leave the size as it was.
        make_file(wine_windows_temp() / "wine_left.tmp", 0);
        ++files;
    }
    // The file is made undeletable only after it is written, and the guard restores it at the end
    // of scope.
    UndeletableFile stuck(top / "stuck.tmp");

    AgentProcess agent(launch_with_temp(top));
    ASSERT_TRUE(agent.wait_until_serving()) << agent.output();
    const auto answer = optimize();
    const auto answered_at = std::chrono::steady_clock::now();

    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("access-control-allow-origin"), ORIGIN);
    EXPECT_EQ(answer.body, success_body(DNS_OK, temp_files_line(files, "0.8")));

    // Every folder survives; only files are removed.
    for (const auto& folder :
         {top / "sub", top / "sub" / "deeper", top / "sub" / "deeper" / "deepest",
          top / "사용자 폴더", top / "사용자 폴더" / "캐시"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    EXPECT_FALSE(present(top / "a.tmp"));
    EXPECT_FALSE(present(top / "zero.tmp"));
    EXPECT_FALSE(present(top / "사용자 폴더" / "캐시" / "한글 이름.dat"));
    EXPECT_TRUE(present(top / "stuck.tmp"));
    EXPECT_TRUE(present(top / "sub" / "to_outside"));
    EXPECT_TRUE(present(outside.path() / "precious.doc"));

    // The service keeps answering while the exit is pending.
    std::this_thread::sleep_for(1s);
    // A 404 for an unknown route shows the server still answers while the exit is pending.
    EXPECT_EQ(send_request(8000, "GET", "/api/no-such-route", {}, {}, 5s).status, 404);

    const auto status = agent.wait_for_exit(15s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - answered_at).count();
    ASSERT_TRUE(status.has_value()) << "still running; output:\n" << agent.output();
    EXPECT_EQ(*status, 0);
    // answered_at is taken after the answer arrived, so 2.5 to 10 s brackets the three-second
    // delayed exit.
    EXPECT_GE(seconds, 2.5);
    EXPECT_LE(seconds, 10.0);
    EXPECT_NE(agent.output().find("\n" + EXIT_LINE + "\n"), std::string::npos) << agent.output();
}

TEST_F(OptimizeE2E, ATempThatIsUnsetEmptyOrAFileIsPassedOver) {
    TempFolder holder("nurvo_e2e_temp");
    const fs::path file = holder.path() / "temp_is_a_file";
    make_file(file, 100);
    // The cases are: TEMP unset, TEMP empty, and TEMP naming a file, which must survive. On Linux
    // nothing is walked, giving 0 files and "0.0". Under Wine the 1 MiB file in C:\Windows\Temp
    // gives 1 file and "1.0".
    const std::vector<std::optional<fs::path>> temps = {std::nullopt, fs::path(), file};
    for (const auto& temp : temps) {
        SCOPED_TRACE(temp ? "TEMP=" + temp->string() : "TEMP unset");
        int files = 0;
        if (AgentProcess::under_wine()) {
            // C:\Windows\Temp is walked all the same.
            make_file(wine_windows_temp() / "left.tmp", 1048576);
            files = 1;
        }
        // The port is freed on every round, because the previous round's agent has only just
        // exited.
        wait_until_port_free();
        AgentProcess agent(launch_with_temp(temp));
        ASSERT_TRUE(agent.wait_until_serving()) << agent.output();

        const auto answer = optimize();

        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, success_body(DNS_OK, temp_files_line(files, files ? "1.0" : "0.0")));
        EXPECT_TRUE(present(file));
        EXPECT_EQ(agent.wait_for_exit(15s), 0) << agent.output();
    }
}

// ipconfig is run on Windows only.
class OptimizeE2EUnderWine : public OptimizeE2E {};

TEST_F(OptimizeE2EUnderWine, AnIpconfigThatCannotStartGivesTheDnsFailureLineAndTheRunGoesOn) {
    TempFolder temp("nurvo_e2e_temp");
    make_file(temp.path() / "a.tmp", 10);

    AgentProcess agent(launch_with_temp(temp.path()));
    ASSERT_TRUE(agent.wait_until_serving()) << agent.output();
    // A broken ipconfig.exe in the system folder cannot run.
    make_file(wine_system_folder() / "ipconfig.exe", 64);

    const auto answer = optimize();
    install_system_stand_ins();

    ASSERT_EQ(answer.status, 200);
    const auto logs = nlohmann::json::parse(answer.body)["logs"];
    ASSERT_EQ(logs.size(), 5u) << answer.body;
    const std::string dns_line = logs[0];
    // The DNS line carries the error prefix and names ipconfig. The remaining lines still follow:
    // the 10-byte a.tmp is removed and shows as 1 file and "0.0" MB.
    EXPECT_EQ(dns_line.rfind("DNS 초기화 중 오류: ", 0), 0u) << dns_line;
    EXPECT_NE(dns_line.find("ipconfig"), std::string::npos) << dns_line;
    EXPECT_EQ(logs[1], temp_files_line(1, "0.0"));
    EXPECT_EQ(logs[2], BIN_OK);
    EXPECT_FALSE(present(temp.path() / "a.tmp"));
    EXPECT_EQ(agent.wait_for_exit(15s), 0) << agent.output();
}

}  // namespace
}  // namespace nurvo::testing
