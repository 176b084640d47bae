#pragma once
// Texts and small decisions of the analysis queue, of saving unsaved changes and of the closing
// question: plain functions, no widgets.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace korvane::mainwindow {

// How long a write waits for quality scans of its files (ms).
inline constexpr int QUALITY_SCAN_WAIT_MS = 2500;
// How long a close waits for analyses that already run (ms); jobs not started are dropped.
inline constexpr int CLOSE_ANALYSIS_WAIT_MS = 3000;
// A start hands this many jobs to the pool at once; the jobs of a longer start follow in slices
// of about this long (ms) per turn of the event loop.
inline constexpr std::size_t FIRST_JOB_SLICE = 256;
inline constexpr qint64 JOB_SLICE_MS = 8;
// After a run the progress bar stays this long (ms).
inline constexpr int PROGRESS_HIDE_DELAY_MS = 1400;
// Error lines shown in one warning.
inline constexpr int ERROR_LINES_SHOWN = 12;
// File names the closing question lists.
inline constexpr int CLOSE_NAMES_SHOWN = 6;

QString nothing_to_analyze_text(bool some_missing);
QString analysis_started_text(int total);
QString analysis_processed_text(int done, int total);
QString analysis_finished_text(long long analyzed_count);
// A job's percentage as its progress cell shows it: clamped to 0..100, then "%".
QString progress_cell_text(int percent);

// The first `limit` lines joined by line feeds.
QString first_lines(const QStringList& lines, int limit = ERROR_LINES_SHOWN);

// The line of a write's question that names where the energy goes (the energy chooser's text).
QString energy_target_line(const QString& target_label);

// The save question of the save button; with a target label it ends with the target line.
QString save_selected_question_text(int count, const QString& target_label = {});

// The closing question about unsaved changes, given the file names of every pending track; with a
// target label the target line comes before the question itself.
QString close_question_text(const QStringList& file_names, const QString& target_label = {});
// The warning after a save on closing left failures.
QString close_failures_text(int saved, int pending, const QStringList& errors);

}  // namespace korvane::mainwindow
