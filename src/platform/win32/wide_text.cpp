/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page calls, each direction in two
 * passes: one call with no buffer to learn the length, then one into a string of exactly that
 * length. Invalid sequences fail the first pass because of the error flags, and that failure
 * becomes a SystemError.
 */
#include "platform/win32/wide_text.h"

#include "platform/system_error_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {

std::wstring utf8_to_wide(std::string_view text) {
    // Returns before the sizing call, where an empty input would answer 0 and so be taken for a
    // failure.
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        // Read at once, before anything else can overwrite the thread's last error.
        const DWORD error = GetLastError();
        throw SystemError(format_system_error("MultiByteToWideChar", "", describe_last_error(error),
                                              static_cast<long>(error)));
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return wide;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           nullptr);
    if (length <= 0) {
        const DWORD error = GetLastError();
        throw SystemError(format_system_error("WideCharToMultiByte", "",
                                              describe_last_error(error), static_cast<long>(error)));
    }
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace nurvo::platform
