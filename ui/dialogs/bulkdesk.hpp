#pragma once
// The two dialogs the window opens over a selection of tracks: the batch tag dialog (ticked tag
// fields, analysis values and a cover for every track, or the cover alone) and the batch rename
// dialog (one rule composed by mode, preset and tokens, with a live preview). Neither writes or
// renames anything; the window reads their results after an accepted close and acts on them.
#include <QDialog>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ordered_map.hpp"
#include "tags/records.hpp"
#include "tags/rename.hpp"
#include "ui/dialogs/analysis_editors.hpp"
#include "ui/dialogs/cover.hpp"
#include "ui/dialogs/prompts.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTextEdit;

namespace korvane::dialogs {

// ---------------------------------------------------------------------------------------------
// Batch tag dialog

struct BatchTagOptions {
    bool cover_only = false;  // only the cover part, under its own title
    std::optional<double> bpm;
    std::string camelot = "8A";
    std::optional<int> energy;
    QString energy_target_label = QStringLiteral("Tag KORVA ENERGY riêng (khuyên dùng)");
    QWidget* parent = nullptr;
    DialogPrompts prompts = {};
};

class BatchTagDialog : public QDialog {
public:
    static constexpr long long MAX_COVER_BYTES = COVER_LIMIT_BYTES;
    using Options = BatchTagOptions;

    explicit BatchTagDialog(int count, Options options = {});

    // The ticked text fields (title, artist, album, genre, year, comment, in that order) with their
    // trimmed texts; an empty text clears the field. Empty in the cover-only form.
    core::OrderedMap<std::string> changes() const;
    // The ticked analysis values; empty in the cover-only form.
    AnalysisChanges analysis_changes() const;

    // The cover buttons' handlers.
    void _choose_cover();
    void _remove_cover();

    const int count;
    const bool cover_only;
    // The cover decision: unchanged (false, none, ""), a new image (true, bytes, its type) or
    // removal (true, none, "").
    std::optional<tags::Bytes> cover_data;
    std::string cover_mime;
    bool cover_changed = false;

    core::OrderedMap<QWidget*> inputs;             // QLineEdit, or QTextEdit for "comment"
    core::OrderedMap<QCheckBox*> checks;
    core::OrderedMap<QWidget*> analysis_inputs;    // "bpm", "key", "energy"
    core::OrderedMap<QCheckBox*> analysis_checks;
    QLabel* cover_preview = nullptr;

private:
    DialogPrompts prompts_;
};

// ---------------------------------------------------------------------------------------------
// Batch rename vocabulary

struct RenameMode {
    std::string_view id;  // the rule's mode
    std::string_view caption;
};

struct RenamePreset {
    std::string_view id;
    std::string_view caption;
    std::string_view template_;
};

struct TokenChip {
    std::string_view token;
    std::string_view tooltip;
};

// (current file name, new file name) of one track.
using RenamePreviewPair = std::pair<QString, QString>;
// Plans the rule for the first tracks of the selection and names them; renames nothing. A failure
// is shown in the preview.
using PreviewBuilder = std::function<std::vector<RenamePreviewPair>(const tags::BatchRenameSpec&)>;

class BatchRenameDialog : public QDialog {
public:
    static constexpr std::array<RenameMode, 5> MODES = {{
        {"prefix", "Thêm vào đầu tên"},
        {"suffix", "Thêm vào cuối tên"},
        {"replace", "Tìm và thay thế"},
        {"number", "Đánh số tự động"},
        {"template", "Mẫu tên"},
    }};
    static constexpr std::array<RenamePreset, 4> PRESETS = {{
        {"original", "Tên bài gốc", "{filename}"},
        {"camelot_bpm", "DJ Key + BPM + Tên bài", "{key} - {bpm} - {filename}"},
        {"bpm_camelot", "BPM + DJ Key + Tên bài", "{bpm} - {key} - {filename}"},
        {"camelot_bpm_energy", "DJ Key + BPM + Korva Energy + Tên bài", "{key} - {bpm} - E{energy} - {filename}"},
    }};
    static constexpr std::array<TokenChip, 10> TOKEN_CHIPS = {{
        {"{filename}", "Tên file gốc, ổn định qua các lần đổi tên."},
        {"{title}", "Tiêu đề từ metadata."},
        {"{artist}", "Tên nghệ sĩ từ metadata."},
        {"{album}", "Tên album từ metadata."},
        {"{genre}", "Thể loại từ metadata."},
        {"{year}", "Năm phát hành từ metadata."},
        {"{bpm}", "BPM đã phân tích."},
        {"{key}", "Key theo định dạng đã chọn."},
        {"{energy}", "Korva Energy đã phân tích."},
        {"{number}", "Số thứ tự của track trong danh sách."},
    }};
    // Typing coalesces into one preview this long after the last change, so a rule over thousands
    // of tracks stays responsive.
    static constexpr int PREVIEW_DEBOUNCE_MS = 150;

    explicit BatchRenameDialog(int count, QWidget* parent = nullptr, PreviewBuilder preview_builder = nullptr);

    // The rule as the form now stands; hidden fields pass their values on too.
    tags::BatchRenameSpec spec() const;

    // Runs a preview that is waiting for its debounce now; nothing when none waits.
    void flush_preview();
    bool preview_pending() const { return preview_timer_.isActive(); }
    // Accepting within the preview's delay first brings the preview up to date, so that what the
    // dialog shows when it closes is the rule the window renames by.
    void accept() override;

    void _add_field(QGridLayout* layout, std::string_view key, const QString& label, QWidget* widget);
    void _set_field_visible(std::string_view key, bool visible);
    std::string _mode() const;
    void _update_mode();
    void _apply_preset(int index);
    void _insert_token(const QString& token);
    // Asks the builder and shows its answer at once.
    void _refresh_preview();

    PreviewBuilder _preview_builder;
    core::OrderedMap<std::pair<QLabel*, QWidget*>> _field_rows;
    QComboBox* mode_combo = nullptr;
    QComboBox* preset_combo = nullptr;
    QComboBox* key_format_combo = nullptr;
    QLineEdit* prefix_input = nullptr;
    QLineEdit* suffix_input = nullptr;
    QLineEdit* find_input = nullptr;
    QLineEdit* replace_input = nullptr;
    QSpinBox* start_number = nullptr;
    QSpinBox* number_width = nullptr;
    QLineEdit* template_input = nullptr;
    QWidget* token_box = nullptr;
    QTextEdit* preview_text = nullptr;

private:
    // Every change of the rule lands here; the preview follows after the debounce.
    void _schedule_preview();

    QTimer preview_timer_;
};

// The preview box's text for a builder's answer: five pairs at most, then the count of the rest.
QString preview_text_for(const std::vector<RenamePreviewPair>& pairs);

}  // namespace korvane::dialogs
