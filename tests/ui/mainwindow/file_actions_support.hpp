#pragma once
// A window with real files in a temporary folder for the file-action tests: tracks added straight
// into the list (analysed or not), rows selected by number, and the check that the record, its row
// and the row map agree.
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QThreadPool>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "queue_support.hpp"
#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow::support {

class FileActionTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        window->quality_scans().reader() = [](const fs::path& path) { return measured_now(path); };
        window->auto_analyze_check->setChecked(false);
    }
    void TearDown() override {
        window->queue().pool()->waitForDone();
        window->quality_scans().pool()->waitForDone();
        window.reset();
        WindowTest::TearDown();
    }
    // A WAV file (unless `create` is false) listed as a track; analysed as 8A, 128 BPM, energy 7.
    TrackPtr add(const std::string& name, bool analysed = true, bool create = true) {
        const fs::path file = folder / name;
        if (create) write_wav(file);
        auto track = std::make_shared<core::TrackResult>(file);
        track->original_path = file;
        if (analysed) {
            set_analysis(*track);
            track->status = core::TrackStatus::Analyzed;
        }
        window->tracks().put(path_key(track->path), track);
        internals(*window)._append_row(*track);
        return track;
    }
    void select_rows(std::initializer_list<int> rows) { select_table_rows(*window->table, rows); }
    const PromptCall* last(const QString& kind) const {
        for (auto it = prompts->calls.rbegin(); it != prompts->calls.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
    // Every row's key names a record filed under that key whose path is that key, the row map
    // sends the key back to that row, and no key is used twice.
    void expect_keys_agree() const {
        ASSERT_EQ(window->table->rowCount(), static_cast<int>(window->tracks().records().size()));
        ASSERT_EQ(WindowAccess::rows(window->tracks()).size(), window->tracks().records().size());
        std::set<QString> seen;
        for (int row = 0; row < window->table->rowCount(); ++row) {
            const QString key = window->table->item(row, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString();
            EXPECT_TRUE(seen.insert(key).second) << "key used twice: " << key.toStdString();
            const TrackPtr record = window->tracks().records().find(key);
            ASSERT_TRUE(record) << key.toStdString();
            EXPECT_EQ(path_key(record->path), key);
            EXPECT_EQ(WindowAccess::rows(window->tracks()).at(key), row);
        }
    }

    std::unique_ptr<MainWindow> window;
    Folder folder;
};

}  // namespace korvane::mainwindow::support
