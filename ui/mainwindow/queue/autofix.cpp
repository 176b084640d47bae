// Auto-fix: an analysed track's key, BPM and energy written into its tags, then its file given
// the name of the sidebar's pattern. Each step reports its own failure; after an analysis the two
// are independent, while a save leaves the name of a file whose tags failed as it was.
#include <QComboBox>

#include <exception>
#include <string>

#include "core/error.hpp"
#include "platform/atomic_file.hpp"
#include "tags/errors.hpp"
#include "tags/metadata.hpp"
#include "tags/rename.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// Runs one step; a failure of any kind becomes `prefix` and its message in `errors`.
template <typename Step>
void attempt(std::vector<QString>& errors, const QString& prefix, Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        errors.push_back(prefix + QString::fromUtf8(error.what()).trimmed());
    } catch (...) {
        errors.push_back(prefix + QStringLiteral(u"lỗi không xác định"));
    }
}

// `stem` is `generated`, a blank and a bracketed number: the free name a rename takes when the
// plain one exists already.
bool is_numbered_form(const std::string& stem, const std::string& generated) {
    const std::string opening = generated + " (";
    if (stem.size() < opening.size() + 2 || stem.compare(0, opening.size(), opening) != 0 || stem.back() != ')')
        return false;
    for (std::size_t i = opening.size(); i + 1 < stem.size(); ++i)
        if (stem[i] < '0' || stem[i] > '9') return false;
    return true;
}

}  // namespace

QString MainWindow::_auto_rename_base(const core::TrackResult& previous) const {
    const std::string current = previous.path.stem().string();
    if (!previous.original_path || !previous.analyzed()) return QString::fromStdString(current);
    const std::string intake = previous.original_path->stem().string();

    // A name the program built earlier from the intake stem and the previous values gets its next
    // name built from that stem again, so key and BPM groups never pile up in a name.
    for (const char* key_format : {"camelot", "musical"}) {
        for (const auto& [pattern_name, pattern] : tags::PATTERNS) {
            for (const bool zero_pad : {false, true}) {
                tags::RenameOptions options;
                options.zero_pad = zero_pad;
                options.base_stem = intake;
                options.key_format = key_format;
                const std::string generated = tags::build_renamed_path(previous, pattern_name, options).stem().string();
                if (current == generated || is_numbered_form(current, generated)) return QString::fromStdString(intake);
            }
        }
    }
    return QString::fromStdString(current);
}

std::vector<QString> MainWindow::_auto_fix_after_analysis(const core::TrackResult& previous,
                                                          core::TrackResult& analyzed, bool keep_name_if_tags_fail) {
    std::vector<QString> errors;

    attempt(errors, QStringLiteral("Tag: "), [&] {
        const QString target = _energy_target();
        tags::write_tags(analyzed, target.toStdString());
    });

    // The name step runs whatever the tag step gave, unless the caller keeps the name of a file
    // whose tags could not be written. `previous` may be `analyzed` itself (a save of unsaved
    // changes), so everything it is read for is read before the rename.
    const bool keep_name = keep_name_if_tags_fail && !errors.empty();
    const bool tags_written = errors.empty();
    if (!keep_name) attempt(errors, QStringLiteral(u"Tên file: "), [&] {
        // A name too long for the file system stops the rename alone: the tags are in the file.
        try {
            const std::string pattern_name = pattern_combo->currentText().toStdString();
            tags::RenameOptions options;
            options.zero_pad = zero_pad_check->isChecked();
            options.base_stem = _auto_rename_base(previous).toStdString();
            options.key_format = _rename_key_format().toStdString();
            const std::filesystem::path before = analyzed.path;
            // The free name on disk may still be the key of another listed track whose file is gone;
            // two tracks never share a key, so such a name is refused before anything moves.
            const std::filesystem::path destination =
                tags::_available_destination(tags::build_renamed_path(analyzed, pattern_name, options), before);
            const auto refuse = [](const std::filesystem::path& taken) {
                throw core::Error("Tên mới đã thuộc một bài khác trong danh sách: " + taken.filename().string());
            };
            const auto held_by_another = [&](const std::filesystem::path& path) {
                const TrackPtr owner = tracks_.find(path_key(path));
                return owner && owner.get() != &analyzed && owner.get() != &previous;
            };
            if (destination == before) return;
            if (held_by_another(destination)) refuse(destination);
            // The preview player lets go of the file before it takes its new name.
            _release_player_from(path_key(before), /*unload=*/true);
            tags::rename_track(analyzed, pattern_name, options);
            // A name taken on disk between the check and the rename gives another free name; should
            // that one be listed, the file goes back. The record keeps its own key even when the way
            // back fails, and the error tells where the file is.
            if (analyzed.path == before || !held_by_another(analyzed.path)) return;
            const std::filesystem::path taken = analyzed.path;
            analyzed.path = before;
            bool back = false;
            try {
                back = platform::rename_no_replace(taken, before);
            } catch (const std::exception&) {
            }
            if (!back)
                throw core::Error("Tên mới đã thuộc một bài khác trong danh sách; không đổi lại được tên cũ, file đang ở: " +
                                  taken.string());
            refuse(taken);
        } catch (const tags::NameTooLongError& error) {
            if (!tags_written) throw;
            throw core::Error(std::string("Đã ghi tag nhưng chưa đổi tên: ") + error.what());
        }
    });

    if (!errors.empty()) {
        QStringList joined;
        for (const QString& error : errors) joined << error;
        analyzed.status = core::TrackStatus::AutoFixPartial;
        analyzed.error = joined.join(QStringLiteral("; ")).toStdString();
    } else {
        analyzed.status = core::TrackStatus::AutoFixDone;
        analyzed.error.clear();
    }
    return errors;
}

}  // namespace korvane::mainwindow
