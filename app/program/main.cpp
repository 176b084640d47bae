// KORVANE: the main program.
#include <cstdio>
#include <exception>

#include "app/app.hpp"
#include "platform/run_mode.hpp"

int main(int argc, char** argv) {
    try {
#ifdef KORVANE_DEVELOPMENT_PROGRAM
        // The tests' own build of the program: a development run wherever its copy lies.
        korvane::platform::mark_development_program();
#endif
        return korvane::app::run_application(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "KORVANE: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "KORVANE: unexpected error\n");
    }
    return 1;
}
