#pragma once
// Work over a long list done by a few threads at once, each on its own share of the list, while
// the caller does the last share and then waits for the others. For work that only reads what
// it is shared from and writes its own slots of the answer: a file-system question per path, a
// copy per record.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane::core {

// Calls `work(first, last)` on consecutive shares that together cover [0, count). Below
// `alone_below` items the caller does it all; otherwise `helpers` threads take a share each.
// When no thread can be had, the caller does the rest itself. Every share runs to its end; the
// first exception a share threw is then thrown again to the caller.
template <typename Work>
void run_in_shares(std::size_t count, std::size_t alone_below, std::size_t helpers, const Work& work) {
    if (count < alone_below) helpers = 0;
    const std::size_t share = (count + helpers) / (helpers + 1);
    std::mutex mutex;
    std::exception_ptr failure;
    const auto run = [&](std::size_t first, std::size_t last) {
        try {
            work(first, last);
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::size_t first = 0;
    try {
        for (; threads.size() < helpers && first < count; first += share)
            threads.emplace_back(run, first, std::min(first + share, count));
    } catch (const std::system_error&) {
        // No thread to be had: the rest is done here.
    }
    run(first, count);
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace korvane::core
