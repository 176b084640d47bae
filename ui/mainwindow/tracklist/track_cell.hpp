#pragma once
// The cells of the track table's rows. A row's ten cells share one look, made by each render
// from the record the row shows, and read from it whatever they show (text, tool tip, colours,
// font, alignment, the path key), exactly as the render of that record would have written it. A
// list of thousands of tracks so holds no text, tool tip or brush per cell.
#include <QBrush>
#include <QString>
#include <QTableWidgetItem>

#include <cstdint>
#include <memory>
#include <string>

#include "core/models.hpp"

class QTableWidget;

namespace korvane::mainwindow {

inline constexpr int STATUS_COLUMN = 0;
inline constexpr int PROGRESS_COLUMN = 2;
inline constexpr int CAMELOT_COLUMN = 5;
inline constexpr int CONFIDENCE_COLUMN = 6;
inline constexpr int ENERGY_COLUMN = 7;
inline constexpr int QUALITY_COLUMN = 9;

// What a render decided for a row, beyond the record itself.
struct RowLook {
    // The record the row shows (the listed one itself, or a copy of a record rendered from
    // elsewhere) and its path key.
    std::shared_ptr<const core::TrackResult> track;
    QString key;
    // What the render knew besides the record: whether the file was there, and whether a job
    // had the track; whether the progress cell names a failed analysis.
    bool file_present = false;
    bool queued = false;
    bool analysis_failed = false;
    // The colours that depend on the record; shared brushes, one per colour.
    QBrush status_text;
    QBrush progress_text;
    QBrush chip_text;
    QBrush chip_background;
    QBrush confidence_text;
    QBrush quality_text;
    // The percentage the track's job last reported, shown in the progress cell until the next
    // render; none while null.
    QString live_progress;
    // The search text of the record as the filter last folded it, and the text it folded: the
    // fold is taken again only when that text changed (the look itself goes with the next render).
    std::string search_source;
    QString search_folded;
};

// The look of a record's row.
std::shared_ptr<RowLook> make_row_look(std::shared_ptr<const core::TrackResult> track, QString key, bool file_present,
                                       bool queued);

class TrackCell : public QTableWidgetItem {
public:
    static constexpr int Type = QTableWidgetItem::UserType + 1;

    explicit TrackCell(int column);
    TrackCell(const TrackCell&) = default;
    TrackCell& operator=(const TrackCell&) = delete;

    QTableWidgetItem* clone() const override;
    QVariant data(int role) const override;
    // A role set from outside shows from then on; the next render sets every role it renders again.
    void setData(int role, const QVariant& value) override;
    // Orders cells by their rank (see set_rank); other items as Qt does.
    bool operator<(const QTableWidgetItem& other) const override;

    // Takes the look a render made for the row. The table is not told: the caller knows the row.
    void show(std::shared_ptr<RowLook> look);
    RowLook* look() const { return look_.get(); }
    const std::shared_ptr<RowLook>& shared_look() const { return look_; }
    // Whether a role set from outside shows in place of the look's.
    bool keeps_own_values() const { return own_roles_ != 0; }
    // The place of the row in an order about to be given to the table by its model's sort.
    void set_rank(int rank) { rank_ = rank; }

    // What a render gives `role` of a cell in `column` under `look`; an invalid value for a role
    // the render leaves alone there.
    static QVariant rendered_value(const RowLook& look, int column, int role);

private:
    std::shared_ptr<RowLook> look_;
    std::uint8_t own_roles_ = 0;  // roles set from outside since the last render, kept by the base
    std::uint8_t column_;
    int rank_ = 0;
};

// The cell, when the item is one.
inline TrackCell* as_track_cell(QTableWidgetItem* item) {
    return item && item->type() == TrackCell::Type ? static_cast<TrackCell*>(item) : nullptr;
}
inline const TrackCell* as_track_cell(const QTableWidgetItem* item) {
    return item && item->type() == TrackCell::Type ? static_cast<const TrackCell*>(item) : nullptr;
}

// Tells the table's views that the cell at (row, column) changed, as a change of its item would.
void announce_cell(QTableWidget& table, int row, int column);

}  // namespace korvane::mainwindow
