/*
 * Builds the Vietnamese wording that the analysis queue, the save button and the close show in
 * status lines, progress cells and message boxes. The functions keep no state and work from their
 * arguments, apart from the application name that one question takes from app_name(), so callers
 * settle counts and labels beforehand. Longer texts share pieces: first_lines cuts error lists
 * short, and energy_target_line serves both questions.
 */
#include "ui/mainwindow/queue/queue_texts.hpp"

#include <algorithm>

#include "ui/mainwindow/shell/links.hpp"

namespace korvane::mainwindow {

QString nothing_to_analyze_text(bool some_missing) {
    return some_missing ? QStringLiteral(u"Không có file còn tồn tại cần phân tích")
                        : QStringLiteral(u"Không có bài mới cần phân tích");
}

QString analysis_started_text(int total) {
    return QStringLiteral(u"Đang phân tích ") + QString::number(total) + QStringLiteral(u" bài");
}

// Shows done as given: _advance_queue caps it at the total before calling.
QString analysis_processed_text(int done, int total) {
    return QStringLiteral(u"Đã xử lý ") + QString::number(done) + QLatin1Char('/') + QString::number(total);
}

QString analysis_finished_text(long long analyzed_count) {
    return QStringLiteral(u"Hoàn tất · ") + QString::number(analyzed_count) + QStringLiteral(u" bài đã phân tích");
}

// A percent of 130 gives "100%" and -5 gives "0%". _analysis_progress compares this text with the
// one shown and skips the update when they match.
QString progress_cell_text(int percent) { return QString::number(std::clamp(percent, 0, 100)) + QLatin1Char('%'); }

QString first_lines(const QStringList& lines, int limit) { return lines.mid(0, limit).join(QLatin1Char('\n')); }

QString energy_target_line(const QString& target_label) {
    return QStringLiteral(u"Korva Energy sẽ được ghi vào: ") + target_label + QLatin1Char('.');
}

QString save_selected_question_text(int count, const QString& target_label) {
    QString text = QStringLiteral(u"Áp dụng cho ") + QString::number(count) + QStringLiteral(u" bài đang chọn?\n\n") +
                   app_name() +
                   QStringLiteral(u" sẽ ghi BPM/Key/Korva Energy và đổi tên theo mẫu hiện tại. Tag được ghi trực tiếp "
                                  u"vào file; tên file vẫn có thể hoàn tác từng bài.");
    if (!target_label.isEmpty()) text += QStringLiteral("\n\n") + energy_target_line(target_label);
    return text;
}

QString close_question_text(const QStringList& file_names, const QString& target_label) {
    QStringList lines;
    for (const QString& name : file_names.mid(0, CLOSE_NAMES_SHOWN)) lines << QStringLiteral(u"• ") + name;
    QString names = lines.join(QLatin1Char('\n'));
    // Eight names give six bullets and a tail counting the other 2; exactly six give no tail.
    if (file_names.size() > CLOSE_NAMES_SHOWN)
        names += QStringLiteral(u"\n… và ") + QString::number(file_names.size() - CLOSE_NAMES_SHOWN) +
                 QStringLiteral(u" file khác");
    // Counts every name passed in, not just the ones listed.
    return QStringLiteral(u"Có ") + QString::number(file_names.size()) +
           QStringLiteral(u" file chưa được ghi tag/đổi tên vào file thật:\n\n") + names +
           (target_label.isEmpty() ? QString() : QStringLiteral("\n\n") + energy_target_line(target_label)) +
           QStringLiteral(u"\n\nBạn có muốn lưu trước khi thoát không?");
}

// Three saved out of five reads "3/5". _save_changes_for_results joins one track's problems into a
// single entry, so the line limit counts failed tracks.
QString close_failures_text(int saved, int pending, const QStringList& errors) {
    return QStringLiteral(u"Đã lưu ") + QString::number(saved) + QLatin1Char('/') + QString::number(pending) +
           QStringLiteral(u" file.\n\n") + first_lines(errors);
}

}  // namespace korvane::mainwindow
