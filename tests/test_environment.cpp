// Part of every test program: the environment its tests share, set before main and undone when
// the program ends, so that a run leaves nothing behind in /tmp or /dev/shm.
//
// - A runtime folder of the program's own (XDG_RUNTIME_DIR), removed at its end. Without one, Qt
//   makes /tmp/runtime-<user> and the sound system's client a /tmp/pulse-* folder, and both stay.
// - The media back end's audio outputs that reach for a JACK server are kept out of its choice:
//   with no sound server answering, it tries every output it knows, and opening a JACK client
//   leaves a folder of its own in /dev/shm (the JACK output, and the OpenAL one, whose library
//   tries JACK itself). They never play in a test: where no sound server answers they fail too.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "temp_dir.hpp"

namespace korvane::test_support {
namespace {

constexpr const char* KEPT_OUT_AUDIO_OUTPUTS = "jackaudiosink:NONE,openalsink:NONE";

class TestEnvironment {
public:
    TestEnvironment() : owner_(::getpid()) {
        try {
            runtime_ = make_temp_folder("korvane-runtime");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "test environment: %s\n", error.what());
            std::_Exit(1);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        std::string ranks = KEPT_OUT_AUDIO_OUTPUTS;
        if (const char* given = std::getenv("GST_PLUGIN_FEATURE_RANK"); given && *given) ranks = std::string(given) + "," + ranks;
        ::setenv("GST_PLUGIN_FEATURE_RANK", ranks.c_str(), 1);
    }
    ~TestEnvironment() {
        // A forked child that ends through exit() runs this too; the folder is the parent's.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

private:
    pid_t owner_;
    std::filesystem::path runtime_;
};

const TestEnvironment environment;

}  // namespace
}  // namespace korvane::test_support
