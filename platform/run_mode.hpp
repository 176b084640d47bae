#pragma once
// Whether this process is a packaged build (an installed program) rather than a development run.
// Start-up marks it; the online configuration reads it. Once set, it stays set for the process.
namespace korvane::platform {

bool packaged_run();
void mark_packaged_run();

}  // namespace korvane::platform
