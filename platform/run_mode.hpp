#pragma once
// Whether this process is a packaged build (an installed program) rather than a development run.
// Start-up marks it; the online configuration reads it. Once set, it stays set for the process.
namespace korvane::platform {

bool packaged_run();
void mark_packaged_run();

// A build of the program made for the tests alone, never installed, says so before start-up: it
// stays a development run wherever its copy lies, so a test can run a copy from a folder of its own
// outside the build tree. The installed program is built without the call, so nothing in its
// environment can make it a development run.
void mark_development_program();
bool development_program();

}  // namespace korvane::platform
