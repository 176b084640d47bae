#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/shares.hpp"

using korvane::core::run_in_shares;

// Every item is worked on exactly once, in consecutive shares, whatever the length; a short list
// stays on the calling thread.
TEST(Shares, EveryItemOnceInConsecutiveShares) {
    const struct {
        std::size_t count, alone_below, helpers;
        bool only_caller;
    } cases[] = {
        {0, 512, 3, true}, {1, 512, 3, true}, {511, 512, 3, true}, {512, 512, 3, false},
        {1000, 1, 3, false}, {2, 1, 3, false}, {10007, 512, 3, false}, {10, 1, 0, true},
    };
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> seen(c.count);
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> shares;
        std::set<std::thread::id> threads;
        run_in_shares(c.count, c.alone_below, c.helpers, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) ++seen[i];
            const std::lock_guard lock(mutex);
            shares.emplace_back(first, last);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << c.count << " items, item " << i;
        EXPECT_LE(shares.size(), c.helpers + 1) << c.count;
        for (const auto& [first, last] : shares) EXPECT_LE(first, last) << c.count;
        if (c.only_caller) EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()}) << c.count;
        else EXPECT_GT(threads.size(), 1u) << c.count;
    }
}

// A share that throws: the other shares still run to their end and the caller gets the exception,
// on a helper's share as on its own.
TEST(Shares, AShareThatThrowsReachesTheCallerAfterTheOthers) {
    for (const std::size_t failing : {std::size_t{0}, std::size_t{999}}) {
        std::vector<std::atomic<int>> seen(1000);
        EXPECT_THROW(run_in_shares(seen.size(), 1, 3,
                                   [&](std::size_t first, std::size_t last) {
                                       for (std::size_t i = first; i < last; ++i) ++seen[i];
                                       if (first <= failing && failing < last) throw std::runtime_error("kaputt");
                                   }),
                     std::runtime_error)
            << failing;
        for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << failing << " " << i;
    }
}
