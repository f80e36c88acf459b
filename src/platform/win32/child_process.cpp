#include "platform/child_process.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"
#include "platform/win32/system_folder.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_last_error(std::string_view call, std::string_view subject) {
    const DWORD error = GetLastError();
    throw SystemError(
        format_system_error(call, subject, describe_last_error(error), static_cast<long>(error)));
}

// Handles meant for one child are inheritable from their creation until CreateProcessW has
// copied them, and a child started by another thread in that window could inherit them too:
// a stray copy of a pipe's write end keeps the reader from seeing end of file until that
// other child ends. The handle list given to CreateProcessW passes each child exactly its
// own three; this lock, held until the child's ends are closed again, also keeps them from
// any child started without such a list.
std::mutex start_mutex;

UniqueHandle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!is_valid(device)) throw_last_error("CreateFileW", "NUL");
    return device;
}

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        DeleteProcThreadAttributeList(list);
    }
};

/// Starts the child with standard input and standard error on NUL and standard output on the
/// pipe named `output_pipe_name`, or on NUL when the name is empty. Answers the process.
UniqueHandle start_child(const std::filesystem::path& program_path,
                         const std::vector<std::string>& arguments,
                         const std::wstring& output_pipe_name) {
    const std::string program = path_to_utf8(program_path);
    std::wstring command_line = utf8_to_wide(build_windows_command_line(program, arguments));
    const std::filesystem::path working_folder = system_folder();

    std::lock_guard lock(start_mutex);
    UniqueHandle input = open_null_device(GENERIC_READ);
    UniqueHandle error = open_null_device(GENERIC_WRITE);
    UniqueHandle output;
    if (output_pipe_name.empty()) {
        output = open_null_device(GENERIC_WRITE);
    } else {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        output.reset(CreateFileW(output_pipe_name.c_str(), GENERIC_WRITE, 0, &inheritable,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!is_valid(output)) throw_last_error("CreateFileW", "output pipe of " + program);
    }

    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* raw_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(raw_list, 1, 0, &list_size)) {
        throw_last_error("InitializeProcThreadAttributeList", program);
    }
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter> list(
        raw_list);
    HANDLE inherited[] = {input.get(), output.get(), error.get()};
    if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        throw_last_error("UpdateProcThreadAttribute", program);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = list.get();
    PROCESS_INFORMATION started{};
    // The application name is the file that runs; without one Windows would look for the
    // command line's first word in the agent's folder and the working directory first.
    if (!CreateProcessW(program_path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        working_folder.c_str(), &startup.StartupInfo, &started)) {
        throw_last_error("CreateProcessW", program);
    }
    UniqueHandle thread(started.hThread);
    return UniqueHandle(started.hProcess);
}

/// The agent's end of a fresh pipe for one child's standard output. A named pipe rather than
/// CreatePipe, because only a named pipe can be read with overlapped I/O, which lets one wait
/// cover both the output and the end of the child.
UniqueHandle create_output_pipe(std::wstring& name, std::string_view program) {
    static std::atomic<unsigned long> serial{0};
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    name = L"\\\\.\\pipe\\nurvo_agent_output_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(serial++) + L"_" + std::to_wstring(ticks.QuadPart);
    UniqueHandle pipe(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, nullptr));
    if (!is_valid(pipe)) throw_last_error("CreateNamedPipeW", program);
    return pipe;
}

/// One overlapped read at a time from the output pipe; a read still pending when the object
/// goes away is cancelled and waited for, since it writes into this object's buffer.
class OutputReader {
  public:
    OutputReader(HANDLE pipe, std::string_view program) : pipe_(pipe), program_(program) {
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) throw_last_error("CreateEventW", program_);
        overlapped_.hEvent = event_.get();
    }
    ~OutputReader() {
        if (!pending_) return;
        CancelIoEx(pipe_, &overlapped_);
        DWORD got = 0;
        GetOverlappedResult(pipe_, &overlapped_, &got, TRUE);
    }
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    HANDLE event() const { return event_.get(); }
    bool at_end() const { return at_end_; }

    /// Reads what is there and leaves one read pending, unless the writer has gone.
    void start_reading(std::string& output) {
        while (!pending_ && !at_end_) {
            DWORD got = 0;
            if (ReadFile(pipe_, buffer_, sizeof buffer_, &got, &overlapped_)) {
                output.append(buffer_, got);
                continue;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                pending_ = true;
            } else if (error == ERROR_BROKEN_PIPE) {
                at_end_ = true;
            } else {
                throw_last_error("ReadFile", program_);
            }
        }
    }

    /// Takes the result of the pending read once its event is signalled.
    void finish_read(std::string& output) {
        DWORD got = 0;
        const bool done = GetOverlappedResult(pipe_, &overlapped_, &got, FALSE);
        pending_ = false;
        if (done) {
            output.append(buffer_, got);
        } else if (GetLastError() == ERROR_BROKEN_PIPE) {
            at_end_ = true;
        } else {
            throw_last_error("GetOverlappedResult", program_);
        }
    }

  private:
    HANDLE pipe_;
    std::string_view program_;
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
    char buffer_[65536];
    bool pending_ = false;
    bool at_end_ = false;
};

/// Milliseconds left until `deadline`, short of INFINITE, as the wait functions take them.
DWORD remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

/// Ends a child that outlived its call, also when the call leaves by an exception.
class ChildGuard {
  public:
    explicit ChildGuard(HANDLE process) : process_(process) {}
    ~ChildGuard() {
        if (armed_) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    void release() { armed_ = false; }

  private:
    HANDLE process_;
    bool armed_ = true;
};

}  // namespace

CapturedRun run_and_capture(const std::filesystem::path& program_path,
                            const std::vector<std::string>& arguments,
                            std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const std::string program = path_to_utf8(program_path);
    std::wstring pipe_name;
    UniqueHandle pipe = create_output_pipe(pipe_name, program);
    UniqueHandle process = start_child(program_path, arguments, pipe_name);
    ChildGuard guard(process.get());

    CapturedRun run;
    OutputReader reader(pipe.get(), program);
    bool ended = false;
    for (;;) {
        reader.start_reading(run.standard_output);
        if (reader.at_end()) break;
        const HANDLE waits[] = {reader.event(), process.get()};
        // Once the child has ended only its output is left to drain; a process of its own
        // that still holds the pipe may keep it open until the limit, no longer.
        const DWORD count = ended ? 1 : 2;
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, remaining_ms(deadline));
        if (woke == WAIT_OBJECT_0) {
            reader.finish_read(run.standard_output);
        } else if (woke == WAIT_OBJECT_0 + 1) {
            ended = true;
        } else if (woke == WAIT_TIMEOUT) {
            break;
        } else {
            throw_last_error("WaitForMultipleObjects", program);
        }
    }
    if (!ended) ended = WaitForSingleObject(process.get(), remaining_ms(deadline)) == WAIT_OBJECT_0;
    if (!ended) {
        throw SystemError(format_system_error(
            "WaitForSingleObject", program,
            "did not end within " + std::to_string(limit.count()) + " ms and was ended",
            WAIT_TIMEOUT));
    }
    guard.release();
    return run;
}

void run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    UniqueHandle process = start_child(program, arguments, std::wstring());
    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        throw_last_error("WaitForSingleObject", path_to_utf8(program));
    }
}

void start_detached(const std::filesystem::path& path) {
    std::wstring command_line = L"\"" + path.wstring() + L"\"";
    const std::filesystem::path working_folder = system_folder();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Detached from the agent's console, so that closing the agent's window leaves the
    // program running.
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        working_folder.c_str(), &startup, &started)) {
        throw_last_error("CreateProcessW", path_to_utf8(path));
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
}

}  // namespace nurvo::platform
