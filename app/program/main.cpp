// KORVANE: the main program.
#include <cstdio>
#include <exception>

#include "app/app.hpp"

int main(int argc, char** argv) {
    try {
        return korvane::app::run_application(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "KORVANE: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "KORVANE: unexpected error\n");
    }
    return 1;
}
