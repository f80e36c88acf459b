/*
 * Splits a moment into local calendar fields with the reentrant localtime_r.
 */
#include "platform/local_time.h"

namespace nurvo::platform {

std::tm to_local_calendar(std::time_t moment) {
    std::tm fields{};
    localtime_r(&moment, &fields);
    return fields;
}

}  // namespace nurvo::platform
