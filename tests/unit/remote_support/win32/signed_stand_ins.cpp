#include "signed_stand_ins.h"

#include "platform/environment.h"
#include "platform/process_control.h"
#include "platform/utf8_path.h"

namespace nurvo::testing {

std::filesystem::path signed_stand_in(const char* name) {
    // A run of trust_test_root.sh names the copies it signed for the run, as a Unix path,
    // which Wine shows a Windows program on drive Z:.
    const auto folder = platform::get_environment("NURVO_SIGNED_STAND_INS");
    if (folder && !folder->empty()) {
        const std::string windows_folder = folder->front() == '/' ? "Z:" + *folder : *folder;
        return platform::path_from_utf8(windows_folder) / name;
    }
    return platform::executable_folder().parent_path() / "fixtures" / "signed" / name;
}

bool have_signed_stand_ins() {
    return std::filesystem::exists(signed_stand_in("anydesk_vendor.exe"));
}

bool test_root_trusted() { return platform::get_environment("NURVO_TEST_ROOT_TRUSTED") == "1"; }

}  // namespace nurvo::testing
