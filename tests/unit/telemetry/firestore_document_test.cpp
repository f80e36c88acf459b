/*
 * Checks how dict_to_firestore_document turns a Record into a JSON document of the form
 * {"fields":{...}}, with each value wrapped in a one-member object that names its kind. The cases
 * pin the exact dumped text: integers travel as decimal strings, doubles as JSON numbers and list
 * members as strings. A nested map is dropped, and the remaining keys keep the record's order.
 */
#include "telemetry/firestore_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace nurvo::telemetry {
namespace {

// The JSON text of the typed value that one field gets.
std::string encoded_field(const RecordValue& value) {
    // A one-entry record isolates a single value, so each case sees only the wrapper that value
    // gets under key f.
    const auto document = dict_to_firestore_document(Record{{"f", value}});
    return document.at("fields").at("f").dump();
}

TEST(FirestoreDocument, EachKindGetsItsTypedMember) {
    // Integers are quoted, so even the 64-bit minimum survives digit for digit, while doubles keep
    // a fraction: 999.0 dumps as 999.0, not 999. Every list member becomes a string whatever its
    // kind: 7 gives "7", 2.0 gives "2.0", true gives "true" and nullptr gives "null".
    const std::pair<RecordValue, std::string> cases[] = {
        {true, R"({"booleanValue":true})"},
        {false, R"({"booleanValue":false})"},
        {87, R"({"integerValue":"87"})"},
        {std::int64_t{0}, R"({"integerValue":"0"})"},
        {-42, R"({"integerValue":"-42"})"},
        {std::numeric_limits<std::int64_t>::min(), R"({"integerValue":"-9223372036854775808"})"},
        {std::int64_t{1767225600123}, R"({"integerValue":"1767225600123"})"},
        {999.0, R"({"doubleValue":999.0})"},
        {0.0, R"({"doubleValue":0.0})"},
        {12.5, R"({"doubleValue":12.5})"},
        {153.2, R"({"doubleValue":153.2})"},
        {"", R"({"stringValue":""})"},
        {"  padded  ", R"({"stringValue":"  padded  "})"},
        {"🟢 정상", R"({"stringValue":"🟢 정상"})"},
        {"say \"hi\"\n", R"({"stringValue":"say \"hi\"\n"})"},
        {nullptr, R"({"nullValue":null})"},
        {RecordValue::List{}, R"({"arrayValue":{"values":[]}})"},
        {RecordValue::List{"a", "b", "c"},
         R"({"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"},{"stringValue":"c"}]}})"},
        {RecordValue::List{7, 2.0, true, nullptr},
         R"({"arrayValue":{"values":[{"stringValue":"7"},{"stringValue":"2.0"},)"
         R"({"stringValue":"true"},{"stringValue":"null"}]}})"},
    };
    for (const auto& [value, json] : cases) EXPECT_EQ(encoded_field(value), json);
}

TEST(FirestoreDocument, EmptyRecordStillHasFields) {
    // An empty record still yields the fields member, holding an empty object.
    EXPECT_EQ(dict_to_firestore_document(Record{}).dump(), R"({"fields":{}})");
}

TEST(FirestoreDocument, NestedMapIsLeftOutAndNeighboursKeepRecordOrder) {
    const Record record = {
        {"zeta", 1},
        {"nested", RecordValue::Map{{"inner", 5}}},
        {"alpha", "x"},
        {"mid", 2.5},
    };
    // nested is absent from the output, and zeta, alpha and mid keep the order given rather than
    // sorted order, so the dump matches byte for byte.
    EXPECT_EQ(dict_to_firestore_document(record).dump(),
              R"({"fields":{"zeta":{"integerValue":"1"},"alpha":{"stringValue":"x"},)"
              R"("mid":{"doubleValue":2.5}}})");
}

TEST(FirestoreDocument, TelemetryLikeRecordDumpsExactly) {
    const Record record = {
        {"device_id", "device_1"}, {"cpu_usage", 0.0},
        {"latency", 999.0},        {"download_speed_mbps", 95.3},
        {"health_score", 100},     {"status", "🔴 긴급"},
        {"anydesk_id", ""},        {"last_updated", std::int64_t{1700000000123}},
    };
    // The kind follows the value's type, not its amount: 0.0 stays a double, 100 stays an integer,
    // and the empty string still gets a stringValue.
    EXPECT_EQ(dict_to_firestore_document(record).dump(),
              R"({"fields":{"device_id":{"stringValue":"device_1"},)"
              R"("cpu_usage":{"doubleValue":0.0},"latency":{"doubleValue":999.0},)"
              R"("download_speed_mbps":{"doubleValue":95.3},)"
              R"("health_score":{"integerValue":"100"},"status":{"stringValue":"🔴 긴급"},)"
              R"("anydesk_id":{"stringValue":""},)"
              R"("last_updated":{"integerValue":"1700000000123"}}})");
}

}  // namespace
}  // namespace nurvo::telemetry
