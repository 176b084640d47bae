// KORVANEUpdater's entry: the whole run is updater::run (updater.cpp).
#include <string>
#include <vector>

#include "update/updater/updater_helper.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return korvane::update::updater::run(args);
}
