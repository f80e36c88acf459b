#pragma once
#include <unistd.h>

#include <memory>

namespace nurvo::platform {

/// A file descriptor closed when its owner goes.
struct FdCloser {
    void operator()(int* fd) const {
        ::close(*fd);
        delete fd;
    }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

}  // namespace nurvo::platform
