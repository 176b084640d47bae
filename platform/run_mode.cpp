/*
 * Holds two independent process-wide flags that start false and are only ever set; atomics allow
 * reads from several threads.
 */
#include "platform/run_mode.hpp"

#include <atomic>

namespace korvane::platform {

namespace {
std::atomic<bool> packaged{false};
std::atomic<bool> development{false};
}

bool packaged_run() { return packaged.load(); }
void mark_packaged_run() { packaged.store(true); }

void mark_development_program() { development.store(true); }
bool development_program() { return development.load(); }

}  // namespace korvane::platform
