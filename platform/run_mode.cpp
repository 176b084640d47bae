#include "platform/run_mode.hpp"

#include <atomic>

namespace korvane::platform {

namespace {
std::atomic<bool> packaged{false};
}

bool packaged_run() { return packaged.load(); }
void mark_packaged_run() { packaged.store(true); }

}  // namespace korvane::platform
