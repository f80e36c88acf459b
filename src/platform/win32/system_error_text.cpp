/*
 * Turns a Windows error code into its US-English system message, as UTF-8. It falls back to
 * "Windows error" when there is no message or the message cannot be converted.
 */
#include "platform/system_error_text.h"

#include <memory>

#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {

std::string describe_last_error(unsigned long error_code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error_code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FormatMessageW allocates the buffer, and it must be released with LocalFree; the owner
    // releases it on every return.
    std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(buffer, &LocalFree);
    if (length == 0 || buffer == nullptr) return "Windows error";
    std::wstring_view text(buffer, length);
    // System messages end in a line break, which is trimmed off here.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    try {
        return wide_to_utf8(text);
    } catch (...) {
        return "Windows error";
    }
}

}  // namespace nurvo::platform
