#pragma once
// The tag editor of one track: its ten tag texts and cover on one tab, its BPM, DJ key and Korva
// Energy on the other. The dialog reads the file once when it is made and writes nothing; after an
// accepted close the window takes the edit from it and writes it.
#include <QDialog>
#include <QString>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tags/records.hpp"
#include "ui/dialogs/analysis_editors.hpp"
#include "ui/dialogs/cover.hpp"
#include "ui/dialogs/prompts.hpp"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTextEdit;

namespace korvane::dialogs {

class TrackMetadataDialog : public QDialog {
public:
    static constexpr long long MAX_COVER_BYTES = COVER_LIMIT_BYTES;

    // What the window knows of the track besides its file.
    struct Options {
        std::optional<double> bpm;
        std::string camelot;
        std::optional<int> energy;
        QString energy_target_label;
        QWidget* parent = nullptr;
        DialogPrompts prompts = {};
    };

    // Reads the file's tags; a failure of that read leaves the constructor unchanged (no dialog).
    TrackMetadataDialog(std::filesystem::path path, Options options);

    // The form as a record: the ten texts trimmed, and the cover the dialog now holds.
    tags::EditableMetadata values() const;
    // The text fields whose trimmed value differs from what the file held when the dialog opened.
    // Only these may be written: an untouched title that shows the file name, or an untouched field
    // with several values, stays as the file has it.
    std::set<std::string> changed_fields() const;
    // Whether saving changes the file's tags at all. The window's write after acceptance:
    //   if (dialog.has_tag_changes())
    //       write_editable_metadata(path, dialog.values(), dialog.cover_changed, dialog.changed_fields());
    bool has_tag_changes() const;
    // The BPM, key and energy that differ from what the analysis tab showed when it opened.
    AnalysisChanges analysis_changes() const;

    // The state that the window and the cover operations share.
    const std::filesystem::path path;
    const tags::EditableMetadata original;
    std::optional<tags::Bytes> cover_data;
    std::string cover_mime;
    bool cover_changed = false;

    // Information tab.
    QLabel* cover_preview = nullptr;
    QLineEdit* title_input = nullptr;
    QLineEdit* artist_input = nullptr;
    QLineEdit* remixer_input = nullptr;
    QLineEdit* album_input = nullptr;
    QLineEdit* album_artist_input = nullptr;
    QLineEdit* genre_input = nullptr;
    QLineEdit* label_input = nullptr;
    QLineEdit* year_input = nullptr;
    QLineEdit* track_input = nullptr;
    QTextEdit* comment_input = nullptr;

    // Analysis tab.
    QDoubleSpinBox* bpm_input = nullptr;
    QComboBox* camelot_input = nullptr;
    QSpinBox* energy_input = nullptr;
    QCheckBox* write_analysis_check = nullptr;

    // The cover buttons' handlers, and the preview refresh.
    void _choose_cover();
    void _remove_cover();
    void _show_cover();

private:
    QWidget* _build_info_tab();
    QWidget* _build_analysis_tab(std::optional<double> bpm, const std::string& camelot, std::optional<int> energy,
                                 const QString& energy_target_label);
    // The ten texts in record order, each trimmed.
    std::array<QString, 10> _form_texts() const;

    DialogPrompts prompts_;
    std::array<QString, 10> shown_texts_;  // the texts the form opened with, trimmed
    double start_bpm_ = 0.0;
    QString start_key_;
    int start_energy_ = 0;
};

}  // namespace korvane::dialogs
