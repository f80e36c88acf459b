#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "http_api/answer.h"
#include "http_api/body_validation.h"

namespace nurvo {

inline constexpr std::string_view SUPPORT_LOG_FILE = "support_requests.txt";

/// Body of POST /api/request-support.
struct SupportRequest {
    std::string name;
    std::string phone;
    std::string service_type;
    std::string preferred_date;
    std::string message;
    http_api::Json specs = http_api::Json::object();

    static std::optional<SupportRequest> from_json(const http_api::Json& body,
                                                   http_api::ValidationProblems& problems);
};

/// "YYYY-MM-DD hh:mm:ss" of the given local calendar time.
std::string format_booking_timestamp(const std::tm& local);

/// The 15-line record as it goes into the request log, CR LF line ends included.
std::string format_support_record(const SupportRequest& request, const std::string& timestamp);

/// Appends the booking to `log_file`. A failure to write is printed, never answered: the
/// answer is the same success in every case.
http_api::Answer request_support(const SupportRequest& request,
                                 const std::filesystem::path& log_file);

}  // namespace nurvo
