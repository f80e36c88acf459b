#include <gtest/gtest.h>

#include <filesystem>

#include "../child_test_support.h"
#include "maintenance/system_cleanup.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "probes/windows_health.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

// Off Windows the probes and clean-up steps answer fixed values and start nothing. Programs
// named powershell and ipconfig are put first on PATH; each leaves a marker when started.
TEST(OffWindowsTest, ProbesAndCleanUpAnswerFixedValuesWithoutStartingAnything) {
    testing::TempFolder folder("nurvo_off_windows");
    const std::filesystem::path marker = folder.path() / "started";
    for (const char* name : {"powershell", "ipconfig"}) {
        const std::filesystem::path script = folder.path() / name;
        platform::write_file(
            script, "#!/bin/sh\n: > '" + platform::path_to_utf8(marker) + "'\necho Running\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    testing::ScopedEnvironment environment;
    environment.set("PATH", platform::path_to_utf8(folder.path()));

    EXPECT_EQ(probes::check_disk_health_status(), "정상");
    EXPECT_EQ(probes::check_disk_media_type(), "SSD");
    EXPECT_EQ(probes::get_printer_spooler_status(), "Unknown");
    EXPECT_EQ(probes::get_startup_programs_count(), 8);
    EXPECT_NO_THROW(maintenance::flush_dns_cache());
    EXPECT_NO_THROW(maintenance::empty_recycle_bin());
    EXPECT_FALSE(platform::path_exists(marker));

    // The stand-ins do leave the marker when something does start them.
    platform::run_and_wait(folder.path() / "powershell", {"-NoProfile", "x"});
    EXPECT_TRUE(platform::path_exists(marker));
}

}  // namespace
}  // namespace nurvo
