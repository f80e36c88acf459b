#pragma once
#include "http_api/layer.h"
#include "runtime/activity.h"

namespace nurvo::http_api {

/// The activity layer: every request that reaches the service, whatever it is, moves
/// `last_activity_time` to now before anything else happens to it.
Layer make_activity_layer(ActivityTime& last_activity_time);

}  // namespace nurvo::http_api
