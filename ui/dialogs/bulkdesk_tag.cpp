/*
 * Builds the form for changing many tracks at once and turns its state into values a caller can
 * read. The constructor shows either the cover controls alone, or also text fields and analysis
 * rows, where a checkbox and its editor are stored under one key in two separate maps. changes()
 * and analysis_changes() walk the checkbox map and read the paired editor only when the box is
 * ticked, so both maps must hold the same keys. _choose_cover() and _remove_cover() update the
 * cover members and the preview together; nothing here writes to a track.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/dialogs/bulkdesk.hpp"
#include "ui/dialogs/fitting.hpp"

namespace korvane::dialogs {

namespace {

// Gives the last extension with its dot, in lower case: "Art.Final.JPG" becomes ".jpg". The dot
// must lie past position 0, so a name without a dot (index -1) or one whose only dot leads it,
// such as ".png", yields an empty text, which _choose_cover() turns away.
QString lower_suffix(const QString& file) {
    const QString name = QFileInfo(file).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

}  // namespace

// Widgets are created without a parent and pass to the dialog as their layouts are attached, so
// the dialog deletes them. The checkbox and editor maps hold plain pointers to them and must not
// be used after the dialog is gone.
BatchTagDialog::BatchTagDialog(int count_, Options options)
    : QDialog(options.parent), count(count_), cover_only(options.cover_only), prompts_(std::move(options.prompts)) {
    if (cover_only) {
        setWindowTitle(QStringLiteral("Thay Cover hàng loạt"));
        setMinimumSize(680, 360);
    } else {
        setWindowTitle(QStringLiteral("Sửa TAG hàng loạt"));
        setMinimumSize(680, 520);
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 16);
    root->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("Đã chọn: %1 tracks").arg(count));
    heading->setObjectName(QStringLiteral("title"));
    heading->setToolTip(QStringLiteral("Số track sẽ nhận thay đổi khi bạn bấm Apply."));
    root->addWidget(heading);

    auto* note = new QLabel(cover_only
                                ? QStringLiteral("Ảnh mới sẽ được ghi vào toàn bộ track; không encode lại audio.")
                                : QStringLiteral("Chỉ các trường được tick mới được ghi. Các trường còn lại và audio "
                                                 "stream giữ nguyên."));
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    note->setToolTip(QStringLiteral("Chỉ những trường được chọn mới được ghi; audio stream không bị encode lại."));
    root->addWidget(note);

    // In cover-only mode this block is skipped and the four maps stay empty, so changes() and
    // analysis_changes() loop over nothing and return empty results without testing the mode
    // themselves.
    if (!cover_only) {
        // The fields and the analysis rows scroll rather than squeeze when the window is too short.
        auto* form_page = new QWidget;
        auto* form = new QVBoxLayout(form_page);
        form->setContentsMargins(0, 0, 0, 0);
        form->setSpacing(12);
        auto* fields = new QGridLayout;
        fields->setHorizontalSpacing(10);
        fields->setVerticalSpacing(8);
        // The first member is the key under which changes() reports the field; the second is only
        // the visible caption, so captions can be reworded freely but keys cannot.
        const std::pair<const char*, QString> rows[] = {
            {"title", QStringLiteral("Title")}, {"artist", QStringLiteral("Artist")}, {"album", QStringLiteral("Album")},
            {"genre", QStringLiteral("Genre")}, {"year", QStringLiteral("Year")},
        };
        int row = 0;
        for (const auto& [key, label] : rows) {
            auto* check = new QCheckBox(label);
            auto* edit = new QLineEdit;
            edit->setPlaceholderText(QStringLiteral("Để trống nếu muốn xóa trường này"));
            check->setToolTip(QStringLiteral("Tick để áp dụng trường %1 cho toàn bộ track đang chọn.").arg(label));
            edit->setToolTip(QStringLiteral("Nhập giá trị mới cho %1. Để trống sẽ xóa trường này.").arg(label));
            // Both maps must be filled under the same key: changes() finds the editor by the
            // checkbox's key and dereferences the result without a check.
            checks.set(key, check);
            inputs.set(key, edit);
            fields->addWidget(check, row, 0);
            fields->addWidget(edit, row, 1);
            ++row;
        }
        auto* comment_check = new QCheckBox(QStringLiteral("Comment"));
        auto* comment = new QTextEdit;
        // Pasted text loses its formatting on entry, so what the user sees is what toPlainText()
        // later returns.
        comment->setAcceptRichText(false);
        comment->setPlaceholderText(QStringLiteral("Để trống nếu muốn xóa Comment"));
        comment->setMaximumHeight(80);
        comment_check->setToolTip(QStringLiteral("Tick để thay Comment cho toàn bộ track đang chọn."));
        comment->setToolTip(QStringLiteral("Nhập Comment mới. Để trống sẽ xóa Comment."));
        checks.set("comment", comment_check);
        inputs.set("comment", comment);
        fields->addWidget(comment_check, row, 0, Qt::AlignTop);
        fields->addWidget(comment, row, 1);
        form->addLayout(fields);

        auto* section = new QLabel(QStringLiteral("KEY · BPM · KORVA ENERGY"));
        section->setObjectName(QStringLiteral("sectionTitle"));
        section->setToolTip(QStringLiteral("Chỉnh nhanh các kết quả phân tích sẽ ghi vào track."));
        form->addWidget(section);

        auto* analysis = new QGridLayout;
        analysis->setHorizontalSpacing(10);
        analysis->setVerticalSpacing(8);
        // The editor is held as a plain QWidget so that one loop can place three different kinds
        // of input; analysis_changes() casts it back according to the key.
        struct AnalysisRow {
            const char* key;
            QString caption;
            QWidget* editor;
            QString check_tip;
            QString editor_tip;
        };
        // Key and editor type belong together: analysis_changes() uses unchecked casts and expects
        // a QDoubleSpinBox under "bpm", a QComboBox under "key" and a QSpinBox under "energy". A
        // new row needs its own branch there, or its value is ignored.
        const AnalysisRow analysis_rows[] = {
            {"bpm", QStringLiteral("BPM"), make_bpm_input(options.bpm),
             QStringLiteral("Tick để thay BPM của các track đang chọn."), QStringLiteral("BPM mới, trong khoảng 40–260.")},
            {"key", QStringLiteral("DJ Key / Key"), make_camelot_input(options.camelot),
             QStringLiteral("Tick để thay DJ Key của các track đang chọn."),
             QStringLiteral("Chọn mã DJ Key mới; app tự đồng bộ Musical Key.")},
            {"energy", QStringLiteral("Korva Energy"), make_energy_input(options.energy),
             QStringLiteral("Tick để thay Korva Energy của các track đang chọn."),
             QStringLiteral("Korva Energy từ 1 đến 10: A- · LOWEST, A+ · LOW, AA · HIGH hoặc AAA · VERY HIGH.")},
        };
        // The analysis rows live in a second grid, so the numbering starts again at 0.
        row = 0;
        for (const auto& r : analysis_rows) {
            auto* check = new QCheckBox(r.caption);
            check->setToolTip(r.check_tip);
            r.editor->setToolTip(r.editor_tip);
            analysis_checks.set(r.key, check);
            analysis_inputs.set(r.key, r.editor);
            analysis->addWidget(check, row, 0);
            analysis->addWidget(r.editor, row, 1);
            ++row;
        }
        // The grid's widgets get their parent here: form already belongs to form_page, and adding
        // the grid to it hands them over.
        form->addLayout(analysis);

        auto* target = new QLabel(QStringLiteral("Chỉ trường được tick mới đổi. Korva Energy sẽ ghi vào: ") +
                                  options.energy_target_label +
                                  QStringLiteral(". Đổi vị trí tại mục NƠI GHI KORVA ENERGY ở thanh bên."));
        target->setObjectName(QStringLiteral("muted"));
        target->setWordWrap(true);
        target->setToolTip(QStringLiteral("Nơi ghi Korva Energy được chọn tại mục NƠI GHI KORVA ENERGY ở cửa sổ chính."));
        form->addWidget(target);
        root->addWidget(make_form_scroll(form_page));
    }

    auto* cover_row = new QHBoxLayout;
    cover_preview = new QLabel(QStringLiteral("CHƯA CHỌN COVER\nJPG · PNG"));
    cover_preview->setTextFormat(Qt::PlainText);
    cover_preview->setObjectName(QStringLiteral("coverPreview"));
    cover_preview->setAlignment(Qt::AlignCenter);
    // The fixed size also sets the scale of the picture, since _choose_cover() fits it to the
    // label's current size: a 3000×2000 image is shown at 150×100.
    cover_preview->setFixedSize(150, 150);
    cover_preview->setToolTip(QStringLiteral("Ảnh cover sẽ được áp dụng cho toàn bộ track đang chọn."));
    cover_row->addWidget(cover_preview);
    auto* cover_column = new QVBoxLayout;
    auto* cover_caption = new QLabel(QStringLiteral("COVER / ARTWORK"));
    cover_caption->setObjectName(QStringLiteral("sectionTitle"));
    cover_caption->setToolTip(QStringLiteral("Thay hoặc xóa ảnh bìa của các track đã chọn."));
    auto* choose = new QPushButton(QStringLiteral("＋ Chọn ảnh"));
    choose->setToolTip(QStringLiteral("Chọn ảnh JPG/PNG tối đa 15 MB để ghi vào các track."));
    auto* remove = new QPushButton(QStringLiteral("Xóa cover"));
    remove->setToolTip(QStringLiteral("Đánh dấu xóa ảnh cover khỏi các track khi áp dụng."));
    cover_column->addWidget(cover_caption);
    cover_column->addWidget(choose);
    cover_column->addWidget(remove);
    cover_column->addStretch();
    cover_row->addLayout(cover_column);
    connect(choose, &QPushButton::clicked, this, [this] { _choose_cover(); });
    connect(remove, &QPushButton::clicked, this, [this] { _remove_cover(); });
    root->addLayout(cover_row);
    root->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    auto* apply = new QPushButton(QStringLiteral("Apply to %1 tracks").arg(count));
    apply->setObjectName(QStringLiteral("primary"));
    apply->setToolTip(QStringLiteral("Áp dụng các trường đã tick và thay đổi cover cho track đã chọn."));
    // This direct connection is what accepts the dialog. The button box also emits accepted() for
    // a button with AcceptRole, but that signal is left unconnected, so one click calls accept()
    // once.
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addButton(apply, QDialogButtonBox::AcceptRole);
    buttons->button(QDialogButtonBox::Cancel)->setToolTip(QStringLiteral("Đóng mà không áp dụng thay đổi."));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);
    // Runs last because the height is taken from the size hint, which must already count every
    // row. The requested size is only a starting point: the form with all fields may open taller
    // than 580 where the screen has room.
    open_tall_enough(*this, cover_only ? QSize(760, 400) : QSize(760, 580));
}

// Collects the ticked text fields by key. A ticked box with an empty editor still produces an
// entry with an empty text, which differs from an unticked box, which produces none: ticking Genre
// with "  House " and Album with nothing gives genre "House" and album "", and no other key.
core::OrderedMap<std::string> BatchTagDialog::changes() const {
    core::OrderedMap<std::string> out;
    for (const auto& [key, check] : checks) {
        if (!check->isChecked()) continue;
        QWidget* editor = *inputs.find(key);
        // Comment is the one QTextEdit among the inputs; the others are QLineEdit, so the failed
        // qobject_cast is enough to pick the second cast.
        const QString text = qobject_cast<QTextEdit*>(editor) ? static_cast<QTextEdit*>(editor)->toPlainText()
                                                              : static_cast<QLineEdit*>(editor)->text();
        out.set(key, text.trimmed().toStdString());
    }
    return out;
}

// Fills just the members whose boxes are ticked and leaves the others at their defaults. A ticked
// box counts even if its editor was never touched, so the preset value is then reported.
AnalysisChanges BatchTagDialog::analysis_changes() const {
    AnalysisChanges out;
    for (const auto& [key, check] : analysis_checks) {
        if (!check->isChecked()) continue;
        QWidget* editor = *analysis_inputs.find(key);
        if (key == "bpm") out.bpm = static_cast<QDoubleSpinBox*>(editor)->value();
        else if (key == "key") out.key = static_cast<QComboBox*>(editor)->currentText().toStdString();
        else if (key == "energy") out.energy = static_cast<QSpinBox*>(editor)->value();
    }
    return out;
}

// Runs the prompt, then the suffix check, then load_cover_file(), and touches the cover members
// only once the file is accepted. Cancelling, a foreign suffix or a refused file leaves
// cover_data, cover_mime and cover_changed as they were.
void BatchTagDialog::_choose_cover() {
    const QString file = prompts_.open_file(this, QStringLiteral("Chọn ảnh bìa"), QDir::homePath() + "/Pictures",
                                            QStringLiteral("Ảnh (*.jpg *.jpeg *.png)"));
    if (file.isEmpty()) return;
    const QString suffix = lower_suffix(file);
    // The picker's filter is no guarantee about the returned name, so the suffix is tested again.
    // It need not match the content: a PNG named "front.jpg" passes, and its type comes from its
    // bytes as "image/png".
    if (suffix != ".jpg" && suffix != ".jpeg" && suffix != ".png") return;
    CoverFile chosen = load_cover_file(file, MAX_COVER_BYTES);
    switch (chosen.outcome) {
        case CoverFile::Outcome::TooLarge:
            cover_preview->setText(QStringLiteral("ẢNH QUÁ LỚN\nTối đa 15 MB"));
            return;
        case CoverFile::Outcome::Invalid:
            cover_preview->setText(QStringLiteral("ẢNH KHÔNG HỢP LỆ"));
            return;
        case CoverFile::Outcome::Unreadable:
            return;  // vanished or refused after it was chosen: nothing changes
        case CoverFile::Outcome::Accepted:
            break;
    }
    cover_data = std::move(chosen.data);
    cover_mime = std::move(chosen.mime);
    cover_changed = true;
    // The text has to be cleared before the picture is set, because a QLabel holds one or the
    // other and setting text drops the pixmap.
    cover_preview->setText(QString());
    cover_preview->setPixmap(fit_cover(chosen.picture, cover_preview->size()));
}

// Records a removal as cover_changed being true with no cover_data. The flag is what tells this
// apart from a dialog where the cover was never touched, since cover_data is empty in both cases.
void BatchTagDialog::_remove_cover() {
    cover_data.reset();
    cover_mime.clear();
    cover_changed = true;
    cover_preview->setPixmap(QPixmap());
    cover_preview->setText(QStringLiteral("SẼ XÓA COVER"));
}

}  // namespace korvane::dialogs
