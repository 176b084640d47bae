#pragma once
// Faults of the file system that a test needs at one exact moment, which no fixture can bring
// about in time: a folder that vanishes just as it is opened, a rename that fails. The test
// program's own openat and renameat2 (system_faults.cpp) stand in front of the C library's and
// pass every other call on, so the code under test runs unchanged.
#include <filesystem>
#include <functional>
#include <string>

namespace korvane::mainwindow::support {

// Runs `hook` with the absolute path of each folder about to be opened, before it is opened;
// none when empty. Calls the hook makes itself are not seen by it.
void before_opening_folders(std::function<void(const std::filesystem::path& folder)> hook);

// Makes every rename onto `target` fail with `error` (an errno value); none when empty.
void fail_renames_onto(const std::filesystem::path& target, int error);

// Ends both, however the test ends.
struct SystemFaults {
    SystemFaults() = default;
    SystemFaults(const SystemFaults&) = delete;
    SystemFaults& operator=(const SystemFaults&) = delete;
    ~SystemFaults() {
        before_opening_folders({});
        fail_renames_onto({}, 0);
    }
};

}  // namespace korvane::mainwindow::support
