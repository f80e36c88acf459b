#include "signed_stand_ins.h"

#include "platform/environment.h"
#include "platform/process_control.h"

namespace nurvo::testing {

std::filesystem::path signed_stand_in(const char* name) {
    return platform::executable_folder().parent_path() / "fixtures" / "signed" / name;
}

bool have_signed_stand_ins() {
    return std::filesystem::exists(signed_stand_in("anydesk_vendor.exe"));
}

bool test_root_trusted() { return platform::get_environment("NURVO_TEST_ROOT_TRUSTED") == "1"; }

}  // namespace nurvo::testing
