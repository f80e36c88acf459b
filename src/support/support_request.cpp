/*
 * Turns a booking request's JSON body into a SupportRequest, writes it as a CR LF text record
 * stamped with local time, and appends it to a log file. from_json checks every member before it
 * decides, so one call reports all problems at once. request_support formats the record, appends
 * it under a process-wide mutex, and answers success. A failed append is only printed to standard
 * output.
 */
#include "support/support_request.h"

#include <chrono>
#include <exception>
#include <mutex>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "runtime/number_text.h"

namespace nurvo {
namespace {

using http_api::Json;
using http_api::JsonKind;

constexpr std::string_view SEPARATOR = "==================================================";

// How a hardware fact of any JSON kind reads in the record.
std::string spec_text(const Json& specs, const char* name) {
    // nlohmann's find returns end() on a value that is not an object, so absent specs print "-"
    // for every line.
    const auto found = specs.find(name);
    if (found == specs.end()) return "-";
    const Json& value = *found;
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::number_integer: return number_text(value.get<std::int64_t>());
        // The library stores integers above the int64 range as unsigned; they are written out
        // whole.
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return number_text(value.get<double>());
        default:  // true, false, null, arrays and objects
            // Compact output, with invalid UTF-8 inside nested strings replaced instead of
            // throwing.
            return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

std::string with_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 32);
    for (char c : text) {
        // Every LF, including any inside user-supplied values, gets a CR before it.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

std::optional<SupportRequest> SupportRequest::from_json(const Json& body,
                                                        http_api::ValidationProblems& problems) {
    using http_api::check_member;
    // Comparing counts ignores problems the caller already collected, so only this body's problems
    // cause the refusal.
    const size_t before = problems.size();
    SupportRequest request;
    const std::pair<const char*, std::string*> required[] = {
        {"name", &request.name},
        {"phone", &request.phone},
        {"service_type", &request.service_type},
        {"preferred_date", &request.preferred_date},
    };
    // All four are checked even after one fails, so each missing or mistyped member is reported.
    for (const auto& [name, target] : required) {
        if (const Json* value = check_member(body, name, JsonKind::text, true, problems)) {
            *target = value->get<std::string>();
        }
    }
    if (const Json* value = check_member(body, "message", JsonKind::text, false, problems)) {
        request.message = value->get<std::string>();
    }
    if (const Json* value = check_member(body, "specs", JsonKind::object, false, problems)) {
        request.specs = *value;
    }
    if (problems.size() != before) return std::nullopt;
    return request;
}

std::string format_booking_timestamp(const std::tm& local) {
    const auto two = [](int value) { return zero_padded_number_text(value, 2); };
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 is written as "01".
    return zero_padded_number_text(local.tm_year + 1900, 4) + "-" + two(local.tm_mon + 1) + "-" +
           two(local.tm_mday) + " " + two(local.tm_hour) + ":" + two(local.tm_min) + ":" +
           two(local.tm_sec);
}

std::string format_support_record(const SupportRequest& request, const std::string& timestamp) {
    std::string record;
    record += std::string(SEPARATOR) + "\n";
    record += "[접수 일시] " + timestamp + "\n";
    record += "[신청 항목] " + request.service_type + "\n";
    record += "[성      함] " + request.name + "\n";
    record += "[연 락 처] " + request.phone + "\n";
    record += "[희망 일시] " + request.preferred_date + "\n";
    record += "[고객 메시지] " + request.message + "\n";
    record += "[검사된 하드웨어 사양]\n";
    record += "  - CPU: " + spec_text(request.specs, "cpu") + "\n";
    record += "  - RAM: " + spec_text(request.specs, "ram") + "\n";
    record += "  - Drive: " + spec_text(request.specs, "drive") + "\n";
    record += "  - Space: " + spec_text(request.specs, "space") + "\n";
    record += "  - Crashes: " + spec_text(request.specs, "crashes") + "\n";
    record += std::string(SEPARATOR) + "\n";
    record += "\n";
    // Converting once at the end keeps line endings uniform across labels and field values.
    return with_crlf(record);
}

http_api::Answer request_support(const SupportRequest& request,
                                 const std::filesystem::path& log_file) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::string record =
        format_support_record(request, format_booking_timestamp(platform::to_local_calendar(now)));
    try {
        // One append per record, and one booking at a time: an append is whole on a local
        // disk, but not every file system (or Windows emulation) promises it across handles.
        static std::mutex log_mutex;
        // A function-local static is initialised once even under concurrent first calls, and it
        // serialises all bookings in this process.
        std::lock_guard lock(log_mutex);
        platform::append_to_file(log_file, record);
    } catch (const std::exception& error) {
        // The answer below is the same whether or not the append succeeded.
        platform::write_stdout_line(std::string("[-] Failed to write local log: ") + error.what());
    }
    Json body;
    body["status"] = "success";
    body["message"] = "수리 예약이 정상 접수되었습니다.";
    body["logged_locally"] = true;
    return http_api::success_answer(std::move(body));
}

}  // namespace nurvo
