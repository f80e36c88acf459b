/*
 * Sends HTTP requests through WinHTTP and hands back the answer either as a body in memory or
 * written to a file. send_request splits the URL, opens session, connection and request, sets
 * time-outs and headers, sends the body and waits for the status line; the three handles travel
 * together in OpenAnswer so they stay open while read_body drains the body into a callback piece
 * by piece. Every failure becomes a SystemError naming the call and the URL, with WinHTTP codes
 * described by describe_winhttp_error. A body whose size differs from its announced length counts
 * as a broken connection.
 */
#include "platform/http_client.h"

// clang-format off
#include "platform/windows_headers.h"
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace nurvo::platform {
namespace {

// The body is read, and a download reaches its file, in pieces of at most this size.
constexpr DWORD PIECE_BYTES = 8192;

struct InternetCloser {
    void operator()(HINTERNET handle) const noexcept {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};
using UniqueInternet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetCloser>;

// WinHTTP keeps its texts in its own module, not in the system's message table. Wine ships
// none, so the usual ones are also known here.
std::string describe_winhttp_error(DWORD code) {
    // Codes outside WinHTTP's block of a thousand belong to the system's message table and take
    // the common description.
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_BASE + 999) {
        return describe_last_error(code);
    }
    // The module's own texts are tried first, in US English and then with language 0, which lets
    // FormatMessageW pick by its own order, before the built-in list below.
    if (HMODULE module = GetModuleHandleW(L"winhttp.dll")) {
        for (const DWORD language :
             {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
            wchar_t* buffer = nullptr;
            const DWORD length = FormatMessageW(
                FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                    FORMAT_MESSAGE_IGNORE_INSERTS,
                module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
            // Owns the buffer FormatMessageW allocated, so it is freed with LocalFree on every
            // path, the continue included.
            std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(buffer, &LocalFree);
            if (length == 0 || buffer == nullptr) continue;
            std::wstring_view text(buffer, length);
            // Trailing line breaks, spaces and the final full stop are cut, so the module's texts
            // end like the built-in ones below.
            while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' ||
                                     text.back() == L' ' || text.back() == L'.')) {
                text.remove_suffix(1);
            }
            // A text that fails conversion to UTF-8 is passed over, and the next language or the
            // list below is tried.
            try {
                if (!text.empty()) return wide_to_utf8(text);
            } catch (...) {
            }
        }
    }
    // Fallback texts when the module yields none; any other WinHTTP code gets the generic text.
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "The operation timed out";
        case ERROR_WINHTTP_INVALID_URL:
            return "The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "The URL does not use a recognized protocol";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "The server name or address could not be resolved";
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return "The operation was canceled";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "A connection with the server could not be established";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "The connection with the server was terminated abnormally";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "The server returned an invalid or unrecognized response";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "The redirection failed";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return "The date in the certificate is invalid or has expired";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "The host name in the certificate is invalid or does not match";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "The certificate was issued by an authority that is not trusted";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "An error occurred in the secure channel support";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "A security error occurred";
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return "The certificate is invalid";
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return "The certificate has been revoked";
        default:
            return "WinHTTP error";
    }
}

// Only the call and the URL name a failure: header values (API keys) never reach the text.
[[noreturn]] void throw_winhttp_error(std::string_view call, const std::string& url, DWORD code) {
    // Some WinHTTP builds (Wine's) pass a socket's time-out through as it is.
    if (code == WSAETIMEDOUT) code = ERROR_WINHTTP_TIMEOUT;
    throw SystemError(
        format_system_error(call, url, describe_winhttp_error(code), static_cast<long>(code)));
}

// Reads GetLastError, so it must be called straight after the failing WinHTTP call, before
// anything else can change that value.
[[noreturn]] void throw_last_winhttp_error(std::string_view call, const std::string& url) {
    throw_winhttp_error(call, url, GetLastError());
}

UniqueInternet open_session(const std::string& url) {
    // The automatic proxy (the system's settings, then WPAD) needs Windows 8.1; older
    // systems refuse it and get the configured default proxy instead.
    UniqueInternet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    // Any other failure of the first WinHttpOpen is reported as it is, without the second try.
    if (!session && GetLastError() == ERROR_INVALID_PARAMETER) {
        session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) throw_last_winhttp_error("WinHttpOpen", url);
    return session;
}

/// A request that has been sent and whose answer's status line and headers have arrived.
struct OpenAnswer {
    // Declared in this order so that destruction closes the request, then the connection, then the
    // session, each before the handle it was opened from.
    UniqueInternet session;
    UniqueInternet connection;
    UniqueInternet request;
    int status = 0;
    // Set for HEAD, whose answer carries no body whatever length it announces; read_body uses it
    // in its length check.
    bool head_request = false;
};

// Returns once the status code is known and leaves the body unread for read_body; a throw midway
// closes whatever handles were already opened, through OpenAnswer.
OpenAnswer send_request(const HttpRequest& request) {
    const std::string& url = request.url;
    const std::wstring wide_url = utf8_to_wide(url);

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with no buffer asks WinHttpCrackUrl to point each part into wide_url instead
    // of copying it, so the parts are valid only while wide_url lives.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        throw_last_winhttp_error("WinHttpCrackUrl", url);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The query follows the path in the same text.
    std::wstring target(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"",
                        parts.dwUrlPathLength + parts.dwExtraInfoLength);
    // An empty path becomes a slash, so a URL with a query but no path, such as one ending in
    // ?x=1, gives the target /?x=1.
    if (target.empty() || target.front() != L'/') target.insert(0, L"/");
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    OpenAnswer answer;
    answer.head_request = request.method == "HEAD";
    answer.session = open_session(url);
    answer.connection.reset(WinHttpConnect(answer.session.get(), host.c_str(), parts.nPort, 0));
    if (!answer.connection) throw_last_winhttp_error("WinHttpConnect", url);

    const std::wstring method = utf8_to_wide(request.method);
    answer.request.reset(WinHttpOpenRequest(
        answer.connection.get(), method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET handle = answer.request.get();
    if (!handle) throw_last_winhttp_error("WinHttpOpenRequest", url);

    // Clamped to at least 1 ms and at most int's maximum, so a zero, negative or oversized limit
    // still gives a value the call takes; each phase (resolving, connecting, sending, receiving)
    // gets the whole limit on its own.
    const int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        request.timeout.count(), 1, std::numeric_limits<int>::max()));
    if (!WinHttpSetTimeouts(handle, timeout, timeout, timeout, timeout)) {
        throw_last_winhttp_error("WinHttpSetTimeouts", url);
    }
    // The wait for the status line and headers has a time-out of its own (90 s by default).
    DWORD response_timeout = static_cast<DWORD>(timeout);
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                          sizeof response_timeout)) {
        throw_last_winhttp_error("WinHttpSetOption", url);
    }

    // All headers go in one block of CRLF-ended lines; ADD together with REPLACE adds each header
    // or replaces one already set under that name.
    if (!request.headers.empty()) {
        std::string lines;
        for (const HttpHeader& header : request.headers) {
            lines += header.name + ": " + header.value + "\r\n";
        }
        const std::wstring wide_lines = utf8_to_wide(lines);
        if (!WinHttpAddRequestHeaders(handle, wide_lines.c_str(),
                                      static_cast<DWORD>(wide_lines.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            throw_last_winhttp_error("WinHttpAddRequestHeaders", url);
        }
    }

    // A body of 4 GiB or more cannot be described by the DWORD lengths below and is refused before
    // sending.
    if (request.body.size() > std::numeric_limits<DWORD>::max()) {
        throw_winhttp_error("WinHttpSendRequest", url, ERROR_INVALID_PARAMETER);
    }
    const DWORD body_size = static_cast<DWORD>(request.body.size());
    // An empty body passes no data pointer; otherwise the whole body goes out in this one call,
    // its size given as both the data length and the total.
    void* body = body_size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
    if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size,
                            0)) {
        throw_last_winhttp_error("WinHttpSendRequest", url);
    }
    if (!WinHttpReceiveResponse(handle, nullptr)) {
        throw_last_winhttp_error("WinHttpReceiveResponse", url);
    }

    // The status is read as a number, e.g. 404 from a status line of HTTP/1.1 404 Not Found.
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
        throw_last_winhttp_error("WinHttpQueryHeaders", url);
    }
    answer.status = static_cast<int>(status);
    return answer;
}

/// The announced length of the body, when the answer has one.
std::optional<std::uint64_t> announced_length(HINTERNET request) {
    // Content-Length arrives as text; 32 wide characters hold any 64-bit decimal. A missing
    // header, or text stoull rejects, reads as no announced length.
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                             text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    try {
        // size comes back in bytes without the terminating zero, hence the division by
        // sizeof(wchar_t).
        return std::stoull(std::wstring(text, size / sizeof(wchar_t)));
    } catch (...) {
        return std::nullopt;
    }
}

/// Hands the body to `take` piece by piece as it arrives.
template <typename Take>
void read_body(const OpenAnswer& answer, const std::string& url, Take take) {
    HINTERNET request = answer.request.get();
    char buffer[PIECE_BYTES];
    std::uint64_t received = 0;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            throw_last_winhttp_error("WinHttpQueryDataAvailable", url);
        }
        // Zero available means the body is complete or the server closed the connection; the
        // length check below tells a short body apart.
        if (available == 0) break;
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer, std::min(available, PIECE_BYTES), &got)) {
            throw_last_winhttp_error("WinHttpReadData", url);
        }
        if (got == 0) break;
        take(buffer, got);
        received += got;
    }
    // A connection that closes before the announced length is a broken transfer, not the
    // end of the body.
    // (Answers that never carry a body may still announce a length.)
    const bool has_body = answer.status >= 200 && answer.status != 204 && answer.status != 304 &&
                          !answer.head_request;
    const std::optional<std::uint64_t> expected = announced_length(request);
    // E.g. a Content-Length of 1000 with 600 bytes received throws as an abnormally ended
    // connection, after take has already been handed the 600.
    if (has_body && expected && *expected != received) {
        throw_winhttp_error("WinHttpReadData", url, ERROR_WINHTTP_CONNECTION_ERROR);
    }
}

[[noreturn]] void throw_file_error(std::string_view call, const std::filesystem::path& path) {
    const DWORD error = GetLastError();
    throw SystemError(format_system_error(call, path_to_utf8(path), describe_last_error(error),
                                          static_cast<long>(error)));
}

}  // namespace

// Any status comes back with its body; an error status such as 500 is not an exception here.
HttpResponse http_send(const HttpRequest& request) {
    OpenAnswer answer = send_request(request);
    HttpResponse response;
    response.status = answer.status;
    read_body(answer, request.url,
              [&](const char* data, DWORD size) { response.body.append(data, size); });
    return response;
}

// Always a GET without body, whatever method and body the request carries; its URL, headers and
// time-out stay.
int http_download_to_file(const HttpRequest& request, const std::filesystem::path& destination) {
    HttpRequest get = request;
    get.method = "GET";
    get.body.clear();
    OpenAnswer answer = send_request(get);
    // Only 200 writes a file; any other status is returned without touching destination, and its
    // body is left unread.
    if (answer.status != 200) return answer.status;

    // CREATE_ALWAYS replaces an existing file; while it is open others may read but not write it.
    // A transfer that fails midway throws, and the bytes written so far stay in the file.
    UniqueHandle file(CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!is_valid(file)) throw_file_error("CreateFileW", destination);
    read_body(answer, request.url, [&](const char* data, DWORD size) {
        // WriteFile may write less than asked, so each piece is written in turns until all of it
        // is out.
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(file.get(), data, size, &written, nullptr)) {
                throw_file_error("WriteFile", destination);
            }
            data += written;
            size -= written;
        }
    });
    return answer.status;
}

}  // namespace nurvo::platform
