#pragma once
// Owners for Win32 handles, given on the line that opens the handle.
#include <memory>
#include <type_traits>

#include "platform/windows_headers.h"

namespace nurvo::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct KeyCloser {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

/// CreateFileW and friends answer INVALID_HANDLE_VALUE on failure; others answer null.
inline bool is_valid(const UniqueHandle& handle) {
    return handle && handle.get() != INVALID_HANDLE_VALUE;
}

}  // namespace nurvo::platform
