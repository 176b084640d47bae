/*
 * Edits the metadata, cover and analysis values of one track and reports what the user altered,
 * without writing the file itself. The constructor reads the current tags, builds two tabs from
 * them and then records the shown texts and analysis values as baselines. changed_fields() and
 * analysis_changes() compare the widgets with those baselines, while values() returns the whole
 * record as it now stands. Cover edits go through cover_data, cover_mime and cover_changed, and
 * _show_cover() redraws the preview from the first of these. The baselines must be taken after the
 * inputs exist and before the user can type.
 */
#include "ui/dialogs/tagdesk.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <utility>

#include "tags/metadata.hpp"
#include "ui/dialogs/fitting.hpp"

namespace korvane::dialogs {

namespace {

// Decodes the path's native bytes the way Qt does for file names. This needs a platform whose
// std::filesystem::path stores char, as on Linux and macOS.
QString path_text(const std::filesystem::path& path) { return QFile::decodeName(QByteArray(path.c_str())); }

std::string utf8(const QString& text) { return text.toStdString(); }

// A tooltip that shows outside text exactly, even when it looks like markup.
QString plain_tooltip(const QString& text) {
    // A file called "<b>Mix</b>.mp3" would otherwise be taken for markup and lose its tags on
    // screen. The conversion escapes them, so the name appears letter for letter.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

}  // namespace

// The initializers build on each other: the tags are read through the member path, since file has
// already been moved from, and the cover members are copied from original. Members are initialized
// in their order of declaration, so path must be declared before original, and original before
// cover_data and cover_mime.
TrackMetadataDialog::TrackMetadataDialog(std::filesystem::path file, Options options)
    : QDialog(options.parent),
      path(std::move(file)),
      original(tags::read_editable_metadata(path)),
      cover_data(original.cover_data),
      cover_mime(original.cover_mime),
      prompts_(std::move(options.prompts)) {
    setWindowTitle(QStringLiteral("Chỉnh sửa bài nhạc"));
    setMinimumSize(760, 590);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 16);
    root->setSpacing(12);

    const QString full_path = QDir::toNativeSeparators(path_text(path));
    auto* heading = new QLabel(QFileInfo(full_path).fileName());
    // Automatic format detection could treat a file name containing tags as rich text, so the
    // label is pinned to plain text.
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("title"));
    heading->setWordWrap(true);
    heading->setToolTip(plain_tooltip(QStringLiteral("Track đang chỉnh sửa:\n") + full_path));
    root->addWidget(heading);

    auto* tabs = new QTabWidget;
    tabs->addTab(_build_info_tab(), QStringLiteral("THÔNG TIN && ẢNH BÌA"));  // "&&": a plain ampersand
    tabs->tabBar()->setTabToolTip(0, QStringLiteral("Chỉnh metadata cơ bản và ảnh cover của track."));
    tabs->addTab(_build_analysis_tab(options.bpm, options.camelot, options.energy, options.energy_target_label),
                 QStringLiteral("BPM · KEY · KORVA ENERGY"));
    tabs->tabBar()->setTabToolTip(1, QStringLiteral("Chỉnh BPM, DJ Key và Korva Energy của track."));
    tabs->setToolTip(QStringLiteral("Chọn tab để chỉnh metadata hoặc kết quả phân tích."));
    root->addWidget(tabs, 1);

    auto* note = new QLabel(QStringLiteral("Lưu tag không mã hóa lại âm thanh, nên chất lượng nhạc không thay đổi."));
    note->setObjectName(QStringLiteral("muted"));
    note->setToolTip(QStringLiteral("Thay đổi chỉ ghi metadata; waveform và chất lượng audio được giữ nguyên."));
    root->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    save->setText(QStringLiteral("LƯU THAY ĐỔI"));
    save->setToolTip(QStringLiteral("Lưu metadata và các trường phân tích đã chọn vào file."));
    buttons->button(QDialogButtonBox::Cancel)->setToolTip(QStringLiteral("Đóng mà không lưu thay đổi."));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);

    // The baseline comes from the widgets, not from original, so it has been through the same
    // trimming as later readings. A stored genre "House " is recorded as "House"; compared with
    // original, it would look edited though nobody touched it. Both tabs must exist by now.
    shown_texts_ = _form_texts();
    open_tall_enough(*this, QSize(820, 640));
}

// Creates the preview label and the ten text inputs, filled from original. It has to run before
// _form_texts(), which reads these inputs without checking that they exist.
QWidget* TrackMetadataDialog::_build_info_tab() {
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(14, 16, 14, 14);
    row->setSpacing(18);

    auto* cover_column = new QVBoxLayout;
    cover_column->setSpacing(8);
    auto* caption = new QLabel(QStringLiteral("ẢNH BÌA"));
    caption->setObjectName(QStringLiteral("sectionTitle"));
    caption->setToolTip(QStringLiteral("Ảnh cover được nhúng trong file nhạc."));

    cover_preview = new QLabel;
    cover_preview->setObjectName(QStringLiteral("coverPreview"));
    cover_preview->setTextFormat(Qt::PlainText);
    // Must be set before _show_cover() below, which scales the picture to the label's size: a
    // 1000×500 cover is then drawn at 220×110.
    cover_preview->setFixedSize(220, 220);
    cover_preview->setAlignment(Qt::AlignCenter);
    cover_preview->setWordWrap(true);
    cover_preview->setToolTip(QStringLiteral("Rê chuột để xem: ảnh hiện tại, hoặc trạng thái chưa có ảnh cover."));
    _show_cover();

    auto* choose = new QPushButton(QStringLiteral("＋ Chọn ảnh"));
    auto* remove = new QPushButton(QStringLiteral("Xóa ảnh"));
    remove->setObjectName(QStringLiteral("danger"));
    choose->setToolTip(QStringLiteral("Chọn ảnh JPG/PNG tối đa 15 MB làm cover mới."));
    remove->setToolTip(QStringLiteral("Xóa ảnh cover khỏi file khi lưu."));
    connect(choose, &QPushButton::clicked, this, [this] { _choose_cover(); });
    connect(remove, &QPushButton::clicked, this, [this] { _remove_cover(); });

    cover_column->addWidget(caption);
    cover_column->addWidget(cover_preview);
    cover_column->addWidget(choose);
    cover_column->addWidget(remove);
    cover_column->addStretch(0);
    row->addLayout(cover_column, 0);

    // The ten rows scroll rather than squeeze when the window is too short for them.
    auto* form_page = new QWidget;
    auto* form = new QFormLayout(form_page);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(9);
    // The line edits start without a parent; adding them to the form layout hands them to
    // form_page.
    auto line = [](const std::string& text) { return new QLineEdit(QString::fromStdString(text)); };
    title_input = line(original.title);
    artist_input = line(original.artist);
    remixer_input = line(original.remixer);
    album_input = line(original.album);
    album_artist_input = line(original.album_artist);
    genre_input = line(original.genre);
    label_input = line(original.label);
    year_input = line(original.year);
    track_input = line(original.track_number);
    comment_input = new QTextEdit;
    comment_input->setAcceptRichText(false);
    comment_input->setPlainText(QString::fromStdString(original.comment));
    comment_input->setMaximumHeight(76);

    remixer_input->setPlaceholderText(QStringLiteral("Ví dụ: Ostrel Remix"));
    year_input->setPlaceholderText(QStringLiteral("2026"));
    track_input->setPlaceholderText(QStringLiteral("3 hoặc 3/12"));

    const std::pair<QString, QWidget*> rows[] = {
        {QStringLiteral("Tên bài"), title_input},
        {QStringLiteral("Nghệ sĩ"), artist_input},
        {QStringLiteral("Remix / Version"), remixer_input},
        {QStringLiteral("Album"), album_input},
        {QStringLiteral("Album Artist"), album_artist_input},
        {QStringLiteral("Thể loại"), genre_input},
        {QStringLiteral("Label"), label_input},
        {QStringLiteral("Năm"), year_input},
        {QStringLiteral("Track"), track_input},
        {QStringLiteral("Comment"), comment_input},
    };
    // Matched to rows by position, so both arrays need the same order and length. The loop runs to
    // the size of rows, and a missing tooltip would be read past the end of the array.
    const QString tooltips[] = {
        QStringLiteral("Tên bài hiển thị trong phần mềm DJ."),
        QStringLiteral("Tên nghệ sĩ hoặc producer."),
        QStringLiteral("Tên người remix hoặc phiên bản phối lại."),
        QStringLiteral("Tên album hoặc release."),
        QStringLiteral("Nghệ sĩ album, nếu khác nghệ sĩ của track."),
        QStringLiteral("Thể loại nhạc của track."),
        QStringLiteral("Tên label hoặc hãng phát hành."),
        QStringLiteral("Năm phát hành, ví dụ 2026."),
        QStringLiteral("Số thứ tự track, ví dụ 3 hoặc 3/12."),
        QStringLiteral("Ghi chú metadata của track."),
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        rows[i].second->setToolTip(tooltips[i]);
        form->addRow(rows[i].first, rows[i].second);
    }
    row->addWidget(make_form_scroll(form_page), 1);
    return page;
}

// Creates the three analysis editors with their starting values and remembers what they show. It
// must run before analysis_changes() can be called, since that method reads these editors and
// start values.
QWidget* TrackMetadataDialog::_build_analysis_tab(std::optional<double> bpm, const std::string& camelot,
                                                  std::optional<int> energy, const QString& energy_target_label) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(20, 18, 20, 18);
    auto* form = new QFormLayout;
    form->setSpacing(12);

    bpm_input = make_bpm_input(bpm);
    bpm_input->setToolTip(QStringLiteral("BPM mới, trong khoảng 40–260."));
    camelot_input = make_camelot_input(camelot);
    camelot_input->setToolTip(QStringLiteral("Chọn DJ Key mới; Musical Key tương ứng sẽ được cập nhật."));
    energy_input = make_energy_input(energy);
    energy_input->setToolTip(
        QStringLiteral("Korva Energy từ 1 đến 10: A- · LOWEST, A+ · LOW, AA · HIGH hoặc AAA · VERY HIGH."));
    form->addRow(QStringLiteral("BPM"), bpm_input);
    form->addRow(QStringLiteral("DJ Key / Key"), camelot_input);
    form->addRow(QStringLiteral("Korva Energy"), energy_input);
    layout->addLayout(form);

    // analysis_changes() does not consult this box: it reports edited values whether or not it is
    // ticked.
    write_analysis_check = new QCheckBox(QStringLiteral("Ghi BPM / Key / Korva Energy vào file"));
    write_analysis_check->setChecked(false);
    write_analysis_check->setToolTip(
        QStringLiteral("Bật để ghi các giá trị BPM, Key và Korva Energy đang hiển thị vào file nhạc."));
    layout->addWidget(write_analysis_check);

    auto* warning = new QLabel(QStringLiteral("Korva Energy hiện đang ghi vào: ") + energy_target_label +
                               QStringLiteral(". Nếu chọn Artist/Label/Comment, giá trị ở trường đó có thể được thay "
                                              "bằng Korva Energy khi bạn tích ghi phân tích."));
    warning->setObjectName(QStringLiteral("muted"));
    warning->setWordWrap(true);
    warning->setToolTip(
        QStringLiteral("Nếu chọn Artist/Label/Comment, giá trị metadata ở trường đó có thể bị thay bằng Korva Energy."));
    layout->addWidget(warning);
    layout->addStretch();

    // Start values are read back from the editors because bpm and energy may be absent while a
    // spin box still shows a number, and a QDoubleSpinBox rounds to its number of decimals.
    // Comparing with the arguments could report a change the user never made.
    start_bpm_ = bpm_input->value();
    start_key_ = camelot_input->currentText();
    start_energy_ = energy_input->value();
    return tab;
}

// Reads the inputs, trimmed, in the order of tags::TEXT_FIELDS, because values() and
// changed_fields() pair the two by index. This is not the order on screen: comment comes eighth
// here but last in the form. Moving an entry without its counterpart would put texts into the
// wrong fields.
std::array<QString, 10> TrackMetadataDialog::_form_texts() const {
    return {title_input->text().trimmed(),        artist_input->text().trimmed(), remixer_input->text().trimmed(),
            album_input->text().trimmed(),        album_artist_input->text().trimmed(),
            genre_input->text().trimmed(),        label_input->text().trimmed(),
            comment_input->toPlainText().trimmed(), year_input->text().trimmed(),
            track_input->text().trimmed()};
}

// Returns the full record, including fields the user left alone, along with the current cover.
// Texts are trimmed, so an untouched field can still differ from original in its outer spaces;
// changed_fields() tells which ones were really edited.
tags::EditableMetadata TrackMetadataDialog::values() const {
    const auto texts = _form_texts();
    tags::EditableMetadata record;
    for (size_t i = 0; i < tags::TEXT_FIELDS.size(); ++i) *tags::text_field(record, tags::TEXT_FIELDS[i]) = utf8(texts[i]);
    record.cover_data = cover_data;
    record.cover_mime = cover_mime;
    return record;
}

// Compares the present state with the baseline instead of tracking keystrokes. Typing "Techno"
// over "House" reports the field, typing "House" back withdraws it, and adding only a trailing
// space reports nothing.
std::set<std::string> TrackMetadataDialog::changed_fields() const {
    const auto texts = _form_texts();
    std::set<std::string> fields;
    for (size_t i = 0; i < tags::TEXT_FIELDS.size(); ++i)
        if (texts[i] != shown_texts_[i]) fields.emplace(tags::TEXT_FIELDS[i]);
    return fields;
}

// Covers texts and cover only; analysis edits are reported separately by analysis_changes().
// cover_changed is not cleared once set, so picking the same image again still counts as a change.
bool TrackMetadataDialog::has_tag_changes() const { return cover_changed || !changed_fields().empty(); }

// Sets only the values that differ from the start. Moving the BPM from 128 to 130 sets bpm to 130
// and leaves key and energy unset; moving it back to 128 leaves all three unset. Exact comparison
// of doubles works here because both sides come from the same spin box.
AnalysisChanges TrackMetadataDialog::analysis_changes() const {
    AnalysisChanges changes;
    if (bpm_input->value() != start_bpm_) changes.bpm = bpm_input->value();
    if (camelot_input->currentText() != start_key_) changes.key = utf8(camelot_input->currentText());
    if (energy_input->value() != start_energy_) changes.energy = energy_input->value();
    return changes;
}

// Opens the picker in the track's own folder and replaces the cover only when load_cover_file()
// accepts the file. The name's suffix is not examined; the content decides, so a PNG saved as
// "front.jpg" gets the type "image/png". Refusals for size or format raise a warning and leave
// both the cover and its preview alone.
void TrackMetadataDialog::_choose_cover() {
    const QString folder = path_text(path.parent_path());
    const QString file =
        prompts_.open_file(this, QStringLiteral("Chọn ảnh bìa"), folder, QStringLiteral("Ảnh (*.jpg *.jpeg *.png)"));
    if (file.isEmpty()) return;
    CoverFile chosen = load_cover_file(file, MAX_COVER_BYTES);
    switch (chosen.outcome) {
        case CoverFile::Outcome::TooLarge:
            prompts_.warning(this, QStringLiteral("Ảnh quá lớn"), QStringLiteral("Ảnh bìa tối đa 15 MB."));
            return;
        case CoverFile::Outcome::Invalid:
            prompts_.warning(this, QStringLiteral("Ảnh không hợp lệ"),
                             QStringLiteral("Hãy chọn file JPG hoặc PNG đọc được."));
            return;
        case CoverFile::Outcome::Unreadable:
            return;  // vanished or refused after it was chosen: nothing changes
        case CoverFile::Outcome::Accepted:
            break;
    }
    cover_data = std::move(chosen.data);
    cover_mime = std::move(chosen.mime);
    cover_changed = true;
    _show_cover();
}

// Dropping the data sends _show_cover() to its no-cover text. The flag is needed as well, because
// an empty cover_data alone looks the same as a track that never had a cover.
void TrackMetadataDialog::_remove_cover() {
    cover_data.reset();
    cover_mime.clear();
    cover_changed = true;
    _show_cover();
}

// Redraws the preview purely from cover_data, so it serves the initial display, a new choice and a
// removal alike. It must be called after cover_data has been updated.
void TrackMetadataDialog::_show_cover() {
    if (!cover_data || cover_data->empty()) {
        // The order matters: a QLabel shows either a pixmap or a text, and setting the pixmap last
        // would wipe the message.
        cover_preview->setPixmap(QPixmap());
        cover_preview->setText(QStringLiteral("CHƯA CÓ ẢNH BÌA\nJPG · PNG"));
        return;
    }
    QPixmap picture;
    if (!picture.loadFromData(reinterpret_cast<const uchar*>(cover_data->data()),
                              static_cast<uint>(cover_data->size()))) {
        // An embedded cover may be in a format Qt cannot decode. Only the preview says so;
        // cover_data stays as read, and values() still returns it.
        cover_preview->setText(QStringLiteral("KHÔNG ĐỌC ĐƯỢC ẢNH"));
        return;
    }
    cover_preview->setText(QString());
    cover_preview->setPixmap(fit_cover(picture, cover_preview->size()));
}

}  // namespace korvane::dialogs
