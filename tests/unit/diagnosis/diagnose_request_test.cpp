/*
 * Tests DiagnoseRequest::from_json, which turns a JSON body into message, history and an optional
 * image_data, collecting problems in ValidationProblems instead of throwing. The tests cover
 * accepted bodies, the problem type and loc path for each bad member, and the overload that takes
 * the body by move and takes over the picture string's buffer.
 */
#include "diagnosis/diagnose_request.h"

#include <gtest/gtest.h>

namespace nurvo {
namespace {

using http_api::Json;

// A missing history becomes an empty array and a missing image_data becomes no picture. An empty
// image_data string is still present, as the second body shows.
TEST(DiagnoseRequest, AcceptsBodiesThatFit) {
    http_api::ValidationProblems problems;
    auto plain = DiagnoseRequest::from_json(Json::parse(R"({"message": ""})"), problems);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->message, "");
    EXPECT_EQ(plain->history, Json::array());
    EXPECT_FALSE(plain->image_data);

    // History items are not checked here, and other members are ignored.
    const Json full = Json::parse(R"({"message": "화면이 파래요", "history": [1, "x", {"role": 5}],
                                     "image_data": "", "extra": null})");
    auto request = DiagnoseRequest::from_json(full, problems);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->message, "화면이 파래요");
    EXPECT_EQ(request->history, full["history"]);
    EXPECT_EQ(request->image_data, "");
    // problems is shared by both accepted calls and stays empty.
    EXPECT_TRUE(problems.empty());
}

TEST(DiagnoseRequest, RefusesWrongTypesAndNullForEveryMember) {
    struct Case {
        const char* body;
        std::vector<std::pair<std::string, std::string>> problems;  // type, member
    };
    // Each bad member adds its own problem, listed in the order message, history, image_data, and
    // null counts as the wrong type. A body that is not an object gives one model_attributes_type
    // problem whose loc is just ["body"].
    const Case cases[] = {
        {R"({})", {{"missing", "message"}}},
        {R"({"history": []})", {{"missing", "message"}}},
        {R"({"message": null})", {{"string_type", "message"}}},
        {R"({"message": 5})", {{"string_type", "message"}}},
        {R"({"message": "a", "history": null})", {{"list_type", "history"}}},
        {R"({"message": "a", "history": {}})", {{"list_type", "history"}}},
        {R"({"message": "a", "history": "[]"})", {{"list_type", "history"}}},
        {R"({"message": "a", "image_data": null})", {{"string_type", "image_data"}}},
        {R"({"message": "a", "image_data": ["x"]})", {{"string_type", "image_data"}}},
        {R"({"message": null, "history": null, "image_data": null})",
         {{"string_type", "message"}, {"list_type", "history"}, {"string_type", "image_data"}}},
        {R"([{"message": "a"}])", {{"model_attributes_type", ""}}},
        {R"("a")", {{"model_attributes_type", ""}}},
        {R"(null)", {{"model_attributes_type", ""}}},
    };
    for (const auto& c : cases) {
        // Each body goes through both the copying and the moving overload, which must report the
        // same problems.
        for (const bool moved : {false, true}) {
            http_api::ValidationProblems problems;
            Json body = Json::parse(c.body);
            const auto request = moved ? DiagnoseRequest::from_json(std::move(body), problems)
                                       : DiagnoseRequest::from_json(body, problems);
            EXPECT_FALSE(request) << c.body;
            ASSERT_EQ(problems.size(), c.problems.size()) << c.body;
            for (std::size_t i = 0; i < problems.size(); ++i) {
                EXPECT_EQ(problems[i].type, c.problems[i].first) << c.body;
                Json loc = Json::array({"body"});
                // An empty member name means the loc is only ["body"].
                if (!c.problems[i].second.empty()) loc.push_back(c.problems[i].second);
                EXPECT_EQ(problems[i].loc, loc) << c.body;
            }
        }
    }
}

TEST(DiagnoseRequest, MovingTheBodyHandsOverThePictureWithoutACopy) {
    // 1 << 20 is 1048576 bytes, far beyond any small-string buffer, so equal data pointers after
    // the move show that image_data took over the original buffer; a copy would have a new one.
    Json body = {{"message", "m"}, {"image_data", std::string(1 << 20, 'A')}};
    const char* picture_buffer = body["image_data"].get_ref<const std::string&>().data();
    http_api::ValidationProblems problems;
    const auto request = DiagnoseRequest::from_json(std::move(body), problems);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->image_data->data(), picture_buffer);
    EXPECT_EQ(request->image_data->size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace nurvo
