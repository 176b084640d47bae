// The track list's one owner of "records and rows agree", on its own: a table whose rows carry
// their keys, and the list's operations over it.
#include <QApplication>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "support.hpp"
#include "window_access.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/listed_tracks.hpp"

namespace korvane::mainwindow {
namespace {

class ListedTracksTest : public support::WindowTest {
protected:
    QString key(int n) const { return QStringLiteral("/nhạc/bài %1.mp3").arg(n); }
    // Lists tracks 0 .. count - 1, each in a row of its own that carries its key.
    void add(int count) {
        for (int n = 0; n < count; ++n) {
            auto track = std::make_shared<core::TrackResult>(key(n).toStdString());
            track->original_path = std::filesystem::path(("/intake/" + std::to_string(n) + ".mp3"));
            tracks.put(key(n), track);
            const int row = table_->rowCount();
            table_->insertRow(row);
            auto* item = new QTableWidgetItem(key(n));
            item->setData(Qt::UserRole, key(n));
            table_->setItem(row, TRACK_COLUMN_INDEX, item);
            tracks.place_row(key(n), row);
        }
    }
    // Every listed key has the row whose item carries it, and every row is listed.
    void expect_agree() const {
        ASSERT_EQ(WindowAccess::rows(tracks).size(), tracks.size());
        ASSERT_EQ(table_->rowCount(), static_cast<int>(tracks.size()));
        for (const auto& [listed, track] : tracks.records()) {
            const auto row = tracks.row_of(listed);
            ASSERT_TRUE(row) << listed.toStdString();
            EXPECT_EQ(table_->item(*row, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString(), listed);
            EXPECT_EQ(tracks.record_at(*row), track);
        }
    }

    void SetUp() override {
        WindowTest::SetUp();
        table_ = std::make_unique<QTableWidget>(0, TABLE_COLUMN_COUNT);
        tracks.attach(table_.get());
    }

    std::unique_ptr<QTableWidget> table_;
    ListedTracks tracks;
};

TEST_F(ListedTracksTest, RemovingTracksTakesTheirRowsAndMovesTheOthersUp) {
    add(7);
    tracks.remove({key(1), key(4), key(6), QStringLiteral("/not/listed.mp3")});
    expect_agree();
    EXPECT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks.row_of(key(5)), 3);
    EXPECT_FALSE(tracks.row_of(key(4)));
    tracks.clear();
    EXPECT_TRUE(tracks.empty());
    EXPECT_EQ(table_->rowCount(), 0);
    EXPECT_TRUE(WindowAccess::rows(tracks).empty());
}

// A re-key keeps the row, goes to the end of the list order, and takes the detail card along.
TEST_F(ListedTracksTest, ARekeyKeepsTheRowAndTheCardFollows) {
    add(3);
    tracks.set_detail_track(tracks.find(key(0)));
    auto analysed = std::make_shared<core::TrackResult>("/nhạc/mới.mp3");
    EXPECT_EQ(tracks.rekey(key(0), QStringLiteral("/nhạc/mới.mp3"), analysed), 0);
    EXPECT_EQ(tracks.detail_track(), analysed);
    EXPECT_FALSE(tracks.contains(key(0)));
    EXPECT_EQ(tracks.records().at(2).first, QStringLiteral("/nhạc/mới.mp3"));
    EXPECT_EQ(tracks.row_of(QStringLiteral("/nhạc/mới.mp3")), 0);
    // Not shown in any row: nothing changes.
    EXPECT_FALSE(tracks.rekey(QStringLiteral("/nhạc/khác.mp3"), key(9), analysed));
    EXPECT_EQ(tracks.size(), 3u);
    // A card on another track stays there.
    tracks.set_detail_track(tracks.find(key(1)));
    EXPECT_TRUE(tracks.rekey(key(2), key(2), tracks.find(key(2))));
    EXPECT_EQ(tracks.detail_track(), tracks.find(key(1)));
    EXPECT_EQ(tracks.find_by_intake_path(QStringLiteral("/intake/1.mp3")), tracks.find(key(1)));
    EXPECT_FALSE(tracks.find_by_intake_path(QStringLiteral("/intake/9.mp3")));
}

// A batch puts back the state it found, nested or thrown out of.
TEST_F(ListedTracksTest, ABatchPutsBackWhatItFoundHoweverItEnds) {
    EXPECT_FALSE(tracks.rendering_batch());
    {
        ListedTracks::Batch outer(tracks);
        {
            ListedTracks::Batch inner(tracks);
            inner.end();
            EXPECT_TRUE(tracks.rendering_batch());
        }
        EXPECT_TRUE(tracks.rendering_batch());
    }
    EXPECT_FALSE(tracks.rendering_batch());
    try {
        ListedTracks::Batch batch(tracks);
        throw std::runtime_error("render failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(tracks.rendering_batch());
}

}  // namespace
}  // namespace korvane::mainwindow
