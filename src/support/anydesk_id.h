#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nurvo::support {

/// The AnyDesk ID held by the content of AnyDesk's settings file: the text between the first
/// and the second "=" of the first line that begins with "ad.anynet.id=" (up to the line end
/// when there is no second "="), with white space at both ends removed; it may be empty. Lines
/// end at LF, CR LF or a lone CR. No value when no line matches, or when the bytes up to and
/// including the matching line are not valid UTF-8. A byte-order mark is part of the first line.
std::optional<std::string> find_anydesk_id_in_settings(std::string_view file_bytes);

/// The AnyDesk ID of the current user, read afresh from "%APPDATA%/AnyDesk/system.conf".
/// No value when APPDATA is unset or empty, the file cannot be read, or it holds no ID line.
/// Never throws and writes nothing.
std::optional<std::string> get_anydesk_id();

}  // namespace nurvo::support
