#pragma once
// UTF-8 <-> UTF-16 at the edge of the ...W calls (Win32 side only).
#include <string>
#include <string_view>

namespace nurvo::platform {

/// Checked conversions; invalid input throws SystemError naming the conversion.
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);

}  // namespace nurvo::platform
