#include "platform/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"

namespace nurvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Pieces handed to the write callback never exceed this, so a download reaches its file in
// pieces of at most this size.
constexpr long DOWNLOAD_PIECE_BYTES = 8192;

struct EasyCloser {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using UniqueCurl = std::unique_ptr<CURL, EasyCloser>;

struct ListCloser {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using UniqueHeaderList = std::unique_ptr<curl_slist, ListCloser>;

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            throw SystemError(format_system_error("curl_global_init", "", curl_easy_strerror(code),
                                                  static_cast<long>(code)));
        }
    });
}

// Only curl's fixed text for the code goes into the message: curl's detailed error buffer
// could one day quote parts of the request, and header values (API keys) must never reach
// an error text.
[[noreturn]] void throw_curl_error(const std::string& url, CURLcode code) {
    throw SystemError(
        format_system_error("curl", url, curl_easy_strerror(code), static_cast<long>(code)));
}

/// The destination of a download, opened only once a 200 answer starts to arrive.
class FileSink {
  public:
    explicit FileSink(std::filesystem::path path) : path_(std::move(path)) {}
    ~FileSink() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void open() {
        if (descriptor_ >= 0) return;
        descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor_ < 0) throw_errno("open");
    }

    void write(const char* data, std::size_t size) {
        open();
        while (size > 0) {
            const ssize_t written = ::write(descriptor_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                throw_errno("write");
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void close() {
        if (descriptor_ < 0) return;
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (::close(descriptor) != 0) throw_errno("close");
    }

  private:
    [[noreturn]] void throw_errno(std::string_view call) const {
        const int error = errno;
        throw SystemError(
            format_system_error(call, path_to_utf8(path_), describe_errno(error), error));
    }

    std::filesystem::path path_;
    int descriptor_ = -1;
};

/// What the callbacks share with the calling thread during one transfer.
struct Transfer {
    CURL* handle = nullptr;
    std::chrono::milliseconds timeout{0};
    Clock::time_point last_activity = Clock::now();
    curl_off_t uploaded = 0;
    bool timed_out = false;
    std::string* body = nullptr;  // in-memory answer
    FileSink* file = nullptr;     // download; only a 200 answer reaches it
    std::exception_ptr failure;   // thrown inside a callback, rethrown after the transfer
};

// Called once the connection stands and just before the request goes out (also after each
// redirect), so that the wait for the answer starts counting only then.
int on_request_ready(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_activity = Clock::now();
    const std::string_view line(data, size * count);
    // A new status line starts another answer (after a redirect or an interim 1xx): only
    // the body of the last answer is kept.
    if (transfer.body != nullptr && line.starts_with("HTTP/")) transfer.body->clear();
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_activity = Clock::now();
    const std::size_t length = size * count;
    try {
        if (transfer.body != nullptr) {
            transfer.body->append(data, length);
        } else if (transfer.file != nullptr) {
            long status = 0;
            curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
            if (status == 200) transfer.file->write(data, length);
        }
    } catch (...) {
        transfer.failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// The time-out counts from the last sign of life of the peer, not from the start of the
// transfer: a long download that keeps moving never times out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (uploaded != transfer.uploaded) {
        transfer.uploaded = uploaded;
        transfer.last_activity = now;
    }
    if (now - transfer.last_activity > transfer.timeout) {
        transfer.timed_out = true;
        return 1;
    }
    return 0;
}

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value, const std::string& url) {
    const CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK) throw_curl_error(url, code);
}

/// Runs the request; the answer's body goes where `transfer` says. Returns the status.
int perform(const HttpRequest& request, Transfer& transfer) {
    initialise_curl_once();
    const std::string& url = request.url;
    UniqueCurl handle(curl_easy_init());
    if (!handle) throw_curl_error(url, CURLE_FAILED_INIT);
    CURL* curl = handle.get();
    transfer.handle = curl;
    transfer.timeout = request.timeout;

    set_option(curl, CURLOPT_URL, url.c_str(), url);
    set_option(curl, CURLOPT_NOSIGNAL, 1L, url);
    set_option(curl, CURLOPT_FOLLOWLOCATION, 1L, url);
    set_option(curl, CURLOPT_MAXREDIRS, 20L, url);
    set_option(curl, CURLOPT_PROTOCOLS_STR, "http,https", url);
    set_option(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", url);
    set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L, url);
    set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L, url);
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()), url);
    set_option(curl, CURLOPT_NOPROGRESS, 0L, url);
    set_option(curl, CURLOPT_XFERINFOFUNCTION, &on_progress, url);
    set_option(curl, CURLOPT_XFERINFODATA, &transfer, url);
    set_option(curl, CURLOPT_PREREQFUNCTION, &on_request_ready, url);
    set_option(curl, CURLOPT_PREREQDATA, &transfer, url);
    set_option(curl, CURLOPT_HEADERFUNCTION, &on_header, url);
    set_option(curl, CURLOPT_HEADERDATA, &transfer, url);
    set_option(curl, CURLOPT_WRITEFUNCTION, &on_body, url);
    set_option(curl, CURLOPT_WRITEDATA, &transfer, url);
    if (transfer.file != nullptr) set_option(curl, CURLOPT_BUFFERSIZE, DOWNLOAD_PIECE_BYTES, url);

    const bool sends_body = !request.body.empty() || request.method == "POST" ||
                            request.method == "PATCH" || request.method == "PUT";
    // curl sends POST whenever it has a body to send, unless told the method.
    if (request.method != "POST" && (request.method != "GET" || sends_body)) {
        set_option(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str(), url);
    }
    if (sends_body) {
        set_option(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()),
                   url);
        set_option(curl, CURLOPT_POSTFIELDS, request.body.data(), url);
    }

    // An empty "Expect:" keeps curl from pausing for a "100 Continue" before larger bodies.
    UniqueHeaderList headers(curl_slist_append(nullptr, "Expect:"));
    if (!headers) throw_curl_error(url, CURLE_OUT_OF_MEMORY);
    for (const HttpHeader& header : request.headers) {
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        // Appending to a list that is not empty answers its unchanged head, or null.
        if (curl_slist_append(headers.get(), line.c_str()) == nullptr) {
            throw_curl_error(url, CURLE_OUT_OF_MEMORY);
        }
    }
    set_option(curl, CURLOPT_HTTPHEADER, headers.get(), url);

    transfer.last_activity = Clock::now();
    const CURLcode code = curl_easy_perform(curl);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (transfer.timed_out) throw_curl_error(url, CURLE_OPERATION_TIMEDOUT);
    if (code != CURLE_OK) throw_curl_error(url, code);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

}  // namespace

HttpResponse http_send(const HttpRequest& request) {
    HttpResponse response;
    Transfer transfer;
    transfer.body = &response.body;
    response.status = perform(request, transfer);
    return response;
}

int http_download_to_file(const HttpRequest& request, const std::filesystem::path& destination) {
    HttpRequest get = request;
    get.method = "GET";
    get.body.clear();
    FileSink file(destination);
    Transfer transfer;
    transfer.file = &file;
    const int status = perform(get, transfer);
    if (status == 200) {
        // An empty 200 body never calls the write callback; the file must exist all the same.
        file.open();
        file.close();
    }
    return status;
}

}  // namespace nurvo::platform
