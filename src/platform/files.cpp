// The table of file operations in force. It starts as the backend's own table; tests swap in a
// wrapping table (the fault injector and the power-loss simulator of tests/support) to count,
// fail or shorten chosen calls.
#include "platform/platform.h"

namespace stasis::platform {

namespace {

// The installed table. Null stands for the backend's own table, so that nothing depends on the
// order in which static objects are initialised.
const FileOps *installedFiles = nullptr;

}  // namespace

const FileOps &files() {
    return installedFiles != nullptr ? *installedFiles : systemFiles();
}

void setFiles(const FileOps *ops) { installedFiles = ops; }

}  // namespace stasis::platform
