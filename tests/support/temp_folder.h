#pragma once
#include <filesystem>
#include <string>

namespace nurvo::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it when
/// the object goes away.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "nurvo_test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace nurvo::testing
