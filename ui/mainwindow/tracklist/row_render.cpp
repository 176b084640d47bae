// Rendering one track record into its table row: cell texts, tooltips, colours, fonts, the path
// key in every cell and the colours of the DJ-key chip.
#include <QFont>
#include <QLineEdit>
#include <QTableWidgetItem>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

constexpr int PROGRESS_COLUMN = 2;
constexpr int CAMELOT_COLUMN = 5;
constexpr int CONFIDENCE_COLUMN = 6;
constexpr int ENERGY_COLUMN = 7;
constexpr int QUALITY_COLUMN = 9;

QFont inter(int points, QFont::Weight weight) {
    QFont font(QStringLiteral("Inter"), points);
    font.setWeight(weight);
    return font;
}

}  // namespace

QString MainWindow::_format_duration(std::optional<double> seconds) { return format_duration(seconds); }
QString MainWindow::_format_added_date(double timestamp) { return format_added_date(timestamp); }
QString MainWindow::_format_bpm(std::optional<double> value) { return format_bpm_text(value); }

void MainWindow::_render_row(int row, const core::TrackResult& result) {
    QTableWidgetItem* items[TABLE_COLUMN_COUNT];
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
        items[column] = table->item(row, column);
        if (!items[column]) throw core::Error("Hàng " + core::format_int(row) + " của bảng chưa có ô.");
    }
    _render_into(items, result);
    if (_detail_track && _detail_track.get() == &result) _show_track_details(_detail_track);
    _refilter_after_render();
}

void MainWindow::_refilter_after_render() {
    if (_rendering_batch) return;
    const QString query = search_input->text().trimmed();
    if (!query.isEmpty()) filter_tracks(query);
}

void MainWindow::_render_into(QTableWidgetItem* const* items, const core::TrackResult& result) {
    const QString key = path_key(result.path);
    const RowView view = row_view(result, names_regular_file(result.path), active_workers.count(key) > 0);

    static const QFont bold14 = inter(14, QFont::Bold);
    static const QFont demibold11 = inter(11, QFont::DemiBold);

    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
        QTableWidgetItem* item = items[column];
        item->setText(view.texts[static_cast<std::size_t>(column)]);
        item->setData(Qt::UserRole, key);
        item->setToolTip(plain_tooltip(view.tooltips[static_cast<std::size_t>(column)]));
        item->setForeground(CELL_TEXT_COLOR);
        if (column == 2 || column == 3 || column >= 5) item->setTextAlignment(Qt::AlignCenter);
    }
    items[ENERGY_COLUMN]->setForeground(ENERGY_TEXT_COLOR);
    items[ENERGY_COLUMN]->setFont(bold14);
    items[CONFIDENCE_COLUMN]->setForeground(result.key_ambiguous ? CONFIDENCE_AMBIGUOUS_COLOR : CONFIDENCE_TEXT_COLOR);
    items[CONFIDENCE_COLUMN]->setFont(demibold11);

    // The DJ-key chip is drawn by the table's delegate from this cell's own colours: an opaque
    // background makes the cell a chip, the transparent one a plain "—".
    QTableWidgetItem* camelot_item = items[CAMELOT_COLUMN];
    camelot_item->setBackground(QColor::fromRgba(0x00000000));
    if (!result.camelot.empty()) {
        const auto palette = camelot_chip_palette(QString::fromStdString(result.camelot));
        camelot_item->setBackground(palette.first);
        camelot_item->setForeground(palette.second);
    }

    items[QUALITY_COLUMN]->setFont(bold14);
    items[QUALITY_COLUMN]->setForeground(quality_text_color(result.quality));

    if (!result.error.empty()) items[0]->setForeground(STATUS_ERROR_COLOR);
    if (view.analysis_failed) items[PROGRESS_COLUMN]->setForeground(STATUS_ERROR_COLOR);
}

}  // namespace korvane::mainwindow
