// The window's track list against a plain vector of (key, record) pairs, over a long random run of
// the operations the window uses.
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ui/mainwindow/tracklist/track_list.hpp"

namespace korvane::mainwindow {
namespace {

using Entry = TrackList::Entry;

// Checks the list by iteration, by key and by position. Sizes come first because
// reference[position] is not bounds-checked; a failed ASSERT leaves only this function, so the
// caller must test for a fatal failure.
void expect_same(const TrackList& list, const std::vector<Entry>& reference) {
    ASSERT_EQ(list.size(), reference.size());
    std::size_t position = 0;
    for (const auto& [key, record] : list) {
        ASSERT_EQ(key, reference[position].first) << position;
        ASSERT_EQ(record, reference[position].second) << position;
        ++position;
    }
    for (const auto& [key, record] : reference) {
        EXPECT_TRUE(list.contains(key));
        EXPECT_EQ(list.find(key), record);
    }
    if (!reference.empty()) {
        EXPECT_EQ(list.at(reference.size() - 1).first, reference.back().first);
    }
}

TEST(TrackListTest, KeepsOrderAndLookupsThroughEveryChange) {
    // A fixed seed makes a failing step come back on the next run.
    std::mt19937 random(20261219);
    TrackList list;
    std::vector<Entry> reference;
    auto key_of = [](int n) { return QStringLiteral("/nhạc/bài %1.mp3").arg(n); };
    for (int step = 0; step < 4000; ++step) {
        // With 60 keys over 4000 steps, the same key is set and erased again and again, so both
        // present and absent keys come up.
        const int n = static_cast<int>(random() % 60);
        const QString key = key_of(n);
        // Looked up before the list changes, and used before the reference does, since erasing or
        // appending can invalidate the iterator.
        const auto found = std::find_if(reference.begin(), reference.end(), [&](const Entry& e) { return e.first == key; });
        switch (random() % 6) {
            case 0:
            case 1: {  // set: replaces in place or appends
                // A new record each time, so a list that kept the old one under a known key fails
                // the comparison.
                auto record = std::make_shared<core::TrackResult>(std::filesystem::path(key.toStdString()));
                list.set(key, record);
                if (found != reference.end()) found->second = record;
                else reference.emplace_back(key, record);
                break;
            }
            case 2:
            case 3:  // erase one
                EXPECT_EQ(list.erase(key), found != reference.end());
                if (found != reference.end()) reference.erase(found);
                break;
            case 4: {  // erase several
                // Three different keys, some of them perhaps not listed: n = 50 gives 50, 57 and
                // 9. The count must cover only those that were there.
                QSet<QString> keys{key, key_of((n + 7) % 60), key_of((n + 19) % 60)};
                const auto before = reference.size();
                std::erase_if(reference, [&](const Entry& e) { return keys.contains(e.first); });
                EXPECT_EQ(list.erase_all(keys), before - reference.size());
                break;
            }
            default: {  // a new order of the same entries
                std::shuffle(reference.begin(), reference.end(), random);
                list.reorder(reference);
                break;
            }
        }
        expect_same(list, reference);
        if (HasFatalFailure()) return;
    }
    EXPECT_FALSE(list.contains(QStringLiteral("/không có.mp3")));
    EXPECT_EQ(list.find(QStringLiteral("/không có.mp3")), nullptr);
    // size() is the first position past the end.
    EXPECT_THROW((void)list.at(list.size()), std::out_of_range);
    list.clear();
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace korvane::mainwindow
