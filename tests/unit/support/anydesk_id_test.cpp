#include "support/anydesk_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "support/env_override.h"
#include "support/temp_folder.h"

namespace nurvo::support {
namespace {

struct SettingsCase {
    std::string bytes;
    std::optional<std::string> id;
    const char* shows;
};

TEST(AnyDeskIdParser, FindsTheFirstIdLine) {
    const std::string bom = "\xEF\xBB\xBF";
    const SettingsCase cases[] = {
        {"ad.anynet.id=123456789\r\n", "123456789", "CR LF line end is not part of the ID"},
        {"ad.anynet.id=123456789", "123456789", "last line without a line end"},
        {"a=1\nad.anynet.id=42\nb=2\n", "42", "LF line ends"},
        {"a=1\rad.anynet.id=42\rb=2", "42", "lone CR line ends"},
        {"ad.anynet.id=12\r34", "12", "a lone CR ends the line"},
        {"\r\n\r\n\nad.anynet.id=7\r\n", "7", "empty lines before"},
        {"ad.anynet.id= \t 987 \t\r\n", "987", "white space trimmed"},
        {"ad.anynet.id=\xC2\xA0"
         "555\xE3\x80\x80\n",
         "555", "Unicode spaces trimmed"},
        {"ad.anynet.id=1 2\n", "1 2", "inner space kept"},
        {"ad.anynet.id=", "", "prefix alone: empty, not no value"},
        {"ad.anynet.id=   \r\n", "", "prefix and white space only"},
        {"ad.anynet.id=12=34\n", "12", "value ends before a further ="},
        {"ad.anynet.id==34\n", "", "second = right after the prefix"},
        {" ad.anynet.id=1\n", std::nullopt, "space before the prefix"},
        {"AD.anynet.id=1\n", std::nullopt, "other letter case"},
        {"ad.anynet.id.extra=1\n", std::nullopt, "longer key"},
        {"ad.anynet.id\n", std::nullopt, "key without ="},
        {" ad.anynet.id=1\nad.anynet.id=2\n", "2", "a later exact line still matches"},
        {"ad.anynet.id=1\nad.anynet.id=2\n", "1", "first of several wins"},
        {"", std::nullopt, "empty file"},
        {"ad.anynet.alias=x\nad.roster.ids=3\n", std::nullopt, "no ID line"},
        {bom + "ad.anynet.id=1\n", std::nullopt, "BOM belongs to the first line"},
        {bom + "x=1\nad.anynet.id=1\n", "1", "BOM before another first line"},
        {"name=\xEA\xB9\x80\nad.anynet.id=5\n", "5", "valid Korean text before"},
        {"junk=\xFF\nad.anynet.id=5\n", std::nullopt, "invalid byte before"},
        {"junk=\xC0\xAF\nad.anynet.id=5\n", std::nullopt, "overlong form before"},
        {"junk=\xED\xA0\x80\nad.anynet.id=5\n", std::nullopt, "surrogate before"},
        {"junk=\xE2\x82\nad.anynet.id=5\n", std::nullopt, "truncated sequence before"},
        {"junk=\xF4\x90\x80\x80\nad.anynet.id=5\n", std::nullopt, "above U+10FFFF before"},
        {"ad.anynet.id=5\xFF\n", std::nullopt, "invalid byte in the ID line"},
        {"ad.anynet.id=5\n\xFF\n", "5", "invalid bytes after the ID line are not read"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_anydesk_id_in_settings(c.bytes), c.id) << c.shows;
}

class AnyDeskIdFile : public ::testing::Test {
protected:
    // A user name with Korean letters, as on the customers' PCs.
    std::filesystem::path appdata() const {
        return folder_.path() / platform::path_from_utf8("\xEC\x82\xAC\xEC\x9A\xA9\xEC\x9E\x90");
    }

    void write_settings(const std::string& content) const {
        std::filesystem::create_directories(appdata() / "AnyDesk");
        platform::write_file(appdata() / "AnyDesk" / "system.conf", content);
    }

    testing::TempFolder folder_{"nurvo_anydesk"};
};

TEST_F(AnyDeskIdFile, ReadsTheIdFromTheUsersSettingsFile) {
    write_settings("ad.anynet.alias=pc\r\nad.anynet.id=123456789\r\nad.other=1\r\n");
    testing::EnvironmentOverride env("APPDATA", platform::path_to_utf8(appdata()));
    EXPECT_EQ(get_anydesk_id(), "123456789");

    // Read afresh on every call.
    write_settings("ad.anynet.id=987654321\n");
    EXPECT_EQ(get_anydesk_id(), "987654321");
}

TEST_F(AnyDeskIdFile, FolderEndingInASeparatorWorksToo) {
    write_settings("ad.anynet.id=42\n");
    const std::string with_separator =
        platform::path_to_utf8(appdata()) +
        static_cast<char>(std::filesystem::path::preferred_separator);
    testing::EnvironmentOverride env("APPDATA", with_separator);
    EXPECT_EQ(get_anydesk_id(), "42");
}

TEST_F(AnyDeskIdFile, NoValueWithoutAUsableSource) {
    {
        testing::EnvironmentOverride env("APPDATA", std::nullopt);
        EXPECT_EQ(get_anydesk_id(), std::nullopt) << "APPDATA unset";
    }
    {
        testing::EnvironmentOverride env("APPDATA", "");
        EXPECT_EQ(get_anydesk_id(), std::nullopt) << "APPDATA empty";
    }
    testing::EnvironmentOverride env("APPDATA", platform::path_to_utf8(appdata()));
    std::filesystem::create_directories(appdata() / "AnyDesk");
    EXPECT_EQ(get_anydesk_id(), std::nullopt) << "no system.conf";

    std::filesystem::create_directories(appdata() / "AnyDesk" / "system.conf");
    EXPECT_EQ(get_anydesk_id(), std::nullopt) << "system.conf is a folder";
}

TEST_F(AnyDeskIdFile, FileWithoutIdLineGivesNoValue) {
    write_settings("ad.anynet.alias=pc\n");
    testing::EnvironmentOverride env("APPDATA", platform::path_to_utf8(appdata()));
    EXPECT_EQ(get_anydesk_id(), std::nullopt);
}

}  // namespace
}  // namespace nurvo::support
