/*
 * Composes one rename rule from a form and shows what it would do to a few names. Edits to the
 * rule restart a single-shot timer; when it fires, the form is read into a spec, handed to the
 * caller's builder, and the returned pairs are put in the preview box as text. The mode decides
 * which rows are visible, and a preset switches the mode and fills the template. The constructor
 * fills the combos before connecting them, because their handlers use widgets created further
 * down. Accepting runs a waiting preview before the dialog closes.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/package.hpp"
#include "ui/dialogs/bulkdesk.hpp"
#include "ui/dialogs/fitting.hpp"

namespace korvane::dialogs {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string utf8(const QString& text) { return text.toStdString(); }

constexpr int PREVIEW_PAIRS = 5;

}  // namespace

// Each pair takes two lines and a blank one. With 7 pairs the first 5 are written and the last
// line counts the remaining 2; the count comes from the pairs passed in, not from the size of the
// selection.
QString preview_text_for(const std::vector<RenamePreviewPair>& pairs) {
    if (pairs.empty()) return QStringLiteral("Không có bài để xem trước.");
    QStringList lines;
    const size_t shown = std::min(pairs.size(), size_t{PREVIEW_PAIRS});
    for (size_t i = 0; i < shown; ++i) {
        lines << QStringLiteral("Tên hiện tại: ") + pairs[i].first;
        lines << QStringLiteral("Tên mới:      ") + pairs[i].second;
        lines << QString();
    }
    if (pairs.size() > PREVIEW_PAIRS)
        lines << QStringLiteral("… và %1 bài khác").arg(static_cast<qulonglong>(pairs.size() - PREVIEW_PAIRS));
    QString text = lines.join(QLatin1Char('\n'));
    // With five pairs or fewer the text ends in the blank separator line, which is cut off here
    // along with any other trailing space.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    text.truncate(end);
    return text;
}

// The count only feeds the heading and the rename button's text. The builder is called once before
// the constructor returns, so whatever it captures must already be usable by then.
BatchRenameDialog::BatchRenameDialog(int count, QWidget* parent, PreviewBuilder preview_builder)
    : QDialog(parent), _preview_builder(std::move(preview_builder)) {
    setWindowTitle(QStringLiteral("Đổi tên hàng loạt"));
    setMinimumWidth(700);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 16);
    root->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Đổi tên %1 bài đã chọn").arg(count));
    heading->setObjectName(QStringLiteral("title"));
    heading->setToolTip(QStringLiteral("Số bài sẽ được đổi tên sau khi bạn xem trước và xác nhận."));
    root->addWidget(heading);
    auto* note = new QLabel(
        QStringLiteral("Phần mở rộng luôn được giữ nguyên. Tên trùng sẽ thêm (2), (3)… và không ghi đè file khác."));
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    note->setToolTip(QStringLiteral("KORVANE kiểm tra toàn bộ tên đích trước khi đổi và không ghi đè file hiện có."));
    root->addWidget(note);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    form->setColumnStretch(1, 1);
    _field_rows.clear();

    mode_combo = new QComboBox;
    for (const auto& mode : MODES) {
        mode_combo->addItem(qs(mode.caption));
        mode_combo->setItemData(mode_combo->count() - 1,
                                QStringLiteral("Chọn cách đổi tên: ") + qs(mode.caption) + QLatin1Char('.'),
                                Qt::ToolTipRole);
    }
    // Connected only after the items are in: adding the first item moves the index from -1 to 0,
    // and _update_mode would then read prefix_input and token_box while they are still null.
    connect(mode_combo, &QComboBox::currentIndexChanged, this, [this](int) { _update_mode(); });
    mode_combo->setToolTip(QStringLiteral("Chọn cách đổi tên. Chỉ các ô liên quan sẽ được hiển thị."));
    _add_field(form, "mode", QStringLiteral("Cách đổi tên"), mode_combo);

    preset_combo = new QComboBox;
    // This entry carries a plain string while the presets carry a list of id and template.
    // _apply_preset tells them apart by that type, so a new preset must keep the two-element list.
    preset_combo->addItem(QStringLiteral("Tự nhập mẫu"), QStringLiteral("custom"));
    for (const auto& preset : PRESETS) {
        preset_combo->addItem(qs(preset.caption), QStringList{qs(preset.id), qs(preset.template_)});
        preset_combo->setItemData(preset_combo->count() - 1,
                                  QStringLiteral("Dùng mẫu ") + qs(preset.caption) + QStringLiteral(": ") +
                                      qs(preset.template_),
                                  Qt::ToolTipRole);
    }
    connect(preset_combo, &QComboBox::currentIndexChanged, this, [this](int index) { _apply_preset(index); });
    preset_combo->setToolTip(QStringLiteral("Chọn một mẫu có sẵn để tự điền mẫu tên; bạn vẫn có thể sửa sau đó."));
    _add_field(form, "preset", QStringLiteral("Mẫu có sẵn"), preset_combo);

    key_format_combo = new QComboBox;
    // The item data, not the caption, is what spec() passes on as the key format, so captions can
    // be reworded freely.
    key_format_combo->addItem(QStringLiteral("DJ Key (8A)"), QStringLiteral("camelot"));
    key_format_combo->addItem(QStringLiteral("Key nhạc (A Minor)"), QStringLiteral("musical"));
    key_format_combo->setItemData(0, QStringLiteral("Token {key} sẽ là mã DJ Key, ví dụ 8A."), Qt::ToolTipRole);
    key_format_combo->setItemData(1, QStringLiteral("Token {key} sẽ là Key nhạc, ví dụ A Minor."), Qt::ToolTipRole);
    key_format_combo->setToolTip(QStringLiteral("Token {key} sẽ dùng mã DJ Key hoặc tên Key nhạc."));
    connect(key_format_combo, &QComboBox::currentIndexChanged, this, [this](int) { _schedule_preview(); });
    _add_field(form, "key_format", QStringLiteral("Định dạng Key"), key_format_combo);

    const QString token_hint = QStringLiteral("Có thể chèn token như {key}, {bpm}, {filename}.");
    prefix_input = new QLineEdit;
    prefix_input->setPlaceholderText(QStringLiteral("Ví dụ: [DJ]  hoặc {key} - "));
    prefix_input->setToolTip(QStringLiteral("Chuỗi thêm vào đầu tên. ") + token_hint);
    _add_field(form, "prefix", QStringLiteral("Thêm vào đầu tên"), prefix_input);
    suffix_input = new QLineEdit;
    suffix_input->setPlaceholderText(QStringLiteral("Ví dụ:  - ") + qs(core::APP_NAME));
    suffix_input->setToolTip(QStringLiteral("Chuỗi thêm vào cuối tên. ") + token_hint);
    _add_field(form, "suffix", QStringLiteral("Thêm vào cuối tên"), suffix_input);
    find_input = new QLineEdit;
    find_input->setPlaceholderText(QStringLiteral("Chuỗi cần tìm"));
    find_input->setToolTip(QStringLiteral("Nhập chuỗi cần tìm trong tên file."));
    _add_field(form, "find", QStringLiteral("Tìm trong tên"), find_input);
    replace_input = new QLineEdit;
    replace_input->setPlaceholderText(QStringLiteral("Chuỗi thay thế"));
    replace_input->setToolTip(QStringLiteral("Nhập chuỗi thay thế; để trống nếu muốn xóa chuỗi tìm thấy."));
    _add_field(form, "replace", QStringLiteral("Thay bằng"), replace_input);
    start_number = new QSpinBox;
    start_number->setRange(1, 1000000);
    start_number->setSingleStep(1);
    start_number->setValue(1);
    start_number->setToolTip(QStringLiteral("Số bắt đầu khi dùng cách đánh số tự động."));
    _add_field(form, "start_number", QStringLiteral("Số bắt đầu"), start_number);
    number_width = new QSpinBox;
    number_width->setRange(1, 6);
    number_width->setSingleStep(1);
    number_width->setValue(3);
    number_width->setToolTip(QStringLiteral("Số chữ số cho phần đánh số tự động, từ 1 đến 6."));
    _add_field(form, "number_width", QStringLiteral("Độ rộng số"), number_width);
    // The starting template is set before textChanged is connected, so it triggers nothing by
    // itself.
    template_input = new QLineEdit(QStringLiteral("{artist} - {title}"));
    template_input->setPlaceholderText(QStringLiteral("{key} - {bpm} - {filename}"));
    template_input->setToolTip(QStringLiteral("Mẫu tên mới. Dùng các chip trong mục Chèn thông tin."));
    _add_field(form, "template", QStringLiteral("Mẫu tên"), template_input);
    // Adding the grid to the root layout gives the row widgets the dialog as parent. This has to
    // come before _update_mode shows any of them, since a widget shown without a parent opens as
    // its own window.
    root->addLayout(form);

    token_box = new QWidget;
    auto* token_layout = new QVBoxLayout(token_box);
    token_layout->setContentsMargins(0, 0, 0, 0);
    token_layout->setSpacing(5);
    auto* token_caption = new QLabel(QStringLiteral("Chèn thông tin"));
    token_caption->setObjectName(QStringLiteral("muted"));
    token_caption->setToolTip(QStringLiteral("Bấm một chip để chèn token vào vị trí con trỏ trong mẫu tên."));
    token_layout->addWidget(token_caption);
    auto* chips = new QGridLayout;
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setHorizontalSpacing(5);
    chips->setVerticalSpacing(5);
    for (size_t p = 0; p < TOKEN_CHIPS.size(); ++p) {
        const QString token = qs(TOKEN_CHIPS[p].token);
        auto* chip = new QPushButton(token);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setToolTip(qs(TOKEN_CHIPS[p].tooltip));
        // Buttons in a dialog are auto-default unless told otherwise, so Enter in a text field
        // could press a chip and insert its token instead.
        chip->setAutoDefault(false);
        connect(chip, &QPushButton::clicked, this, [this, token](bool) { _insert_token(token); });
        // Five chips to a row: index 7, "{key}", lands in row 1, column 2.
        chips->addWidget(chip, static_cast<int>(p / 5), static_cast<int>(p % 5));
    }
    token_layout->addLayout(chips);
    root->addWidget(token_box);

    auto* preview_caption = new QLabel(QStringLiteral("Xem trước trực tiếp · Tên hiện tại → Tên mới"));
    preview_caption->setObjectName(QStringLiteral("sectionTitle"));
    preview_caption->setToolTip(QStringLiteral("Xem trước tự cập nhật khi bạn đổi cách đổi tên, biến hoặc giá trị."));
    root->addWidget(preview_caption);
    preview_text = new QTextEdit;
    preview_text->setAcceptRichText(false);
    preview_text->setPlaceholderText(QStringLiteral("Chọn file trong cửa sổ chính để xem Tên hiện tại → Tên mới."));
    preview_text->setReadOnly(true);
    preview_text->setMinimumHeight(130);
    preview_text->setMaximumHeight(190);
    preview_text->setToolTip(QStringLiteral("Hiển thị tối đa 5 bài đầu tiên để kiểm tra tên hiện tại và tên mới."));
    root->addWidget(preview_text);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    auto* rename = new QPushButton(QStringLiteral("Đổi tên %1 bài").arg(count));
    rename->setObjectName(QStringLiteral("primary"));
    rename->setToolTip(QStringLiteral("Dùng đúng phần xem trước đang hiển thị để đổi tên các bài đã chọn."));
    buttons->addButton(rename, QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setText(QStringLiteral("Hủy"));
    cancel->setToolTip(QStringLiteral("Đóng mà không đổi tên file."));
    // accept is virtual, so this connection reaches the override in this class and its preview
    // flush, although it names QDialog's method.
    connect(rename, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    root->addWidget(buttons);

    // Single shot, so one burst of edits ends in one preview and the timer then stays idle until
    // the next change.
    preview_timer_.setSingleShot(true);
    preview_timer_.setInterval(PREVIEW_DEBOUNCE_MS);
    connect(&preview_timer_, &QTimer::timeout, this, [this] { _refresh_preview(); });

    for (QLineEdit* field : {prefix_input, suffix_input, find_input, replace_input, template_input})
        connect(field, &QLineEdit::textChanged, this, [this] { _schedule_preview(); });
    // The text of these two fields also decides whether the key format row is shown, so they
    // update the rows as well. The template field needs no such connection, because its mode shows
    // that row whatever the text.
    connect(prefix_input, &QLineEdit::textChanged, this, [this] { _update_mode(); });
    connect(suffix_input, &QLineEdit::textChanged, this, [this] { _update_mode(); });
    connect(start_number, &QSpinBox::valueChanged, this, [this] { _schedule_preview(); });
    connect(number_width, &QSpinBox::valueChanged, this, [this] { _schedule_preview(); });

    // The rows of the first mode, and the first preview at once, before the dialog shows.
    _update_mode();
    // _update_mode has just started the timer; without this stop the builder would run a second
    // time shortly after the direct refresh below.
    preview_timer_.stop();
    _refresh_preview();
    open_tall_enough(*this, QSize(std::max(minimumWidth(), sizeHint().width()), 0));
}

// Appends one caption and editor row and registers it under the key that _update_mode uses to show
// or hide it. A row missing from the map would stay visible in all modes.
void BatchRenameDialog::_add_field(QGridLayout* layout, std::string_view key, const QString& label, QWidget* widget) {
    auto* caption = new QLabel(label);
    const int row = layout->rowCount();
    layout->addWidget(caption, row, 0);
    // The caption has just enlarged the grid, so the last row is now the caption's own: with a
    // count of 4 it goes to row 4, the count becomes 5, and 5 - 1 gives row 4 again.
    layout->addWidget(widget, layout->rowCount() - 1, 1);
    _field_rows.set(key, {caption, widget});
}

// The key must be one registered through _add_field. Caption and editor switch together so that no
// label is left without its field.
void BatchRenameDialog::_set_field_visible(std::string_view key, bool visible) {
    const auto& [caption, widget] = _field_rows.at(key);
    caption->setVisible(visible);
    widget->setVisible(visible);
}

// Combo positions match MODES because the constructor adds the items in that order. With nothing
// selected (-1) the first mode, "prefix", is used.
std::string BatchRenameDialog::_mode() const {
    const int index = mode_combo->currentIndex();
    if (index < 0 || index >= static_cast<int>(MODES.size())) return std::string(MODES.front().id);
    return std::string(MODES[static_cast<size_t>(index)].id);
}

// Collects the keys of the rows the mode needs, then sets each registered row from that list. The
// last branch serves "template", the one mode not tested by name.
void BatchRenameDialog::_update_mode() {
    const std::string mode = _mode();
    std::vector<std::string_view> shown = {"mode"};
    QString own_text;
    if (mode == "prefix") {
        shown.push_back("prefix");
        own_text = prefix_input->text();
    } else if (mode == "suffix") {
        shown.push_back("suffix");
        own_text = suffix_input->text();
    } else if (mode == "replace") {
        shown.insert(shown.end(), {"find", "replace"});
    } else if (mode == "number") {
        shown.insert(shown.end(), {"start_number", "number_width"});
    } else {
        shown.insert(shown.end(), {"preset", "template"});
        own_text = template_input->text();
    }
    const bool is_template = mode == "template";
    // Case folding lets "{KEY} - " in the prefix bring up the format row just as "{key} - " does.
    if (is_template || own_text.toCaseFolded().contains(QStringLiteral("{key}"))) shown.push_back("key_format");
    // Each row goes straight to its final state: hiding the field being typed in, even for a
    // moment, would take the keyboard focus away from it.
    for (const auto& [key, row] : _field_rows)
        _set_field_visible(key, std::find(shown.begin(), shown.end(), key) != shown.end());
    // The chips are not a registered row, so they are switched separately; they insert into the
    // template field and appear only along with it.
    token_box->setVisible(is_template);
    // Rows that appear make the window taller rather than squeeze the preview.
    if (isVisible()) grow_to_fit(*this);
    // A prefix or suffix edit has already started the timer through its other connection; starting
    // it again merely restarts the wait, so there is still one preview.
    _schedule_preview();
}

// For the entry that is no preset, or an index of -1, the data is not a list; mode and template
// then stay as they are.
void BatchRenameDialog::_apply_preset(int index) {
    const QVariant data = preset_combo->itemData(index);
    const QStringList pair = data.typeId() == QMetaType::QStringList ? data.toStringList() : QStringList();
    if (pair.size() != 2) {
        _schedule_preview();
        return;
    }
    int template_position = 0;
    for (size_t i = 0; i < MODES.size(); ++i)
        if (MODES[i].id == "template") {
            template_position = static_cast<int>(i);
            break;
        }
    // Changing the index runs _update_mode through its signal, so the template row is visible
    // before its text is set.
    if (mode_combo->currentIndex() != template_position) mode_combo->setCurrentIndex(template_position);
    // The second element is the template: the entry at index 2 puts in "{key} - {bpm} -
    // {filename}".
    template_input->setText(pair[1]);
    // Setting an identical text emits no textChanged, so the preview is scheduled explicitly as
    // well.
    _schedule_preview();
}

void BatchRenameDialog::_insert_token(const QString& token) {
    // Inserts at the cursor and replaces any selected text. Focus then returns to the field, so
    // typing can go on right after the token.
    template_input->insert(token);
    template_input->setFocus();
    _schedule_preview();
}

// Starting a running timer restarts its full interval: edits at 0, 100 and 200 ms give one preview
// at about 350 ms.
void BatchRenameDialog::_schedule_preview() { preview_timer_.start(); }

void BatchRenameDialog::flush_preview() {
    if (!preview_timer_.isActive()) return;
    // Stopped before refreshing so that the pending timeout cannot build the same preview again.
    preview_timer_.stop();
    _refresh_preview();
}

void BatchRenameDialog::accept() {
    // A failing builder does not keep the dialog open: _refresh_preview catches the exception and
    // shows it, and the accept goes on.
    flush_preview();
    QDialog::accept();
}

void BatchRenameDialog::_refresh_preview() {
    if (!preview_text) return;
    if (!_preview_builder) {
        preview_text->setPlainText(QStringLiteral("Xem trước sẽ xuất hiện khi mở từ danh sách bài đã chọn."));
        return;
    }
    const QString failure = QStringLiteral("Không tạo được phần xem trước: ");
    std::vector<RenamePreviewPair> pairs;
    // Called from timer and button handlers, so no exception may escape into Qt's event loop. Both
    // handlers replace the old preview with the failure text, leaving no outdated names on
    // display.
    try {
        pairs = _preview_builder(spec());
    } catch (const std::exception& e) {
        preview_text->setPlainText(failure + QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        preview_text->setPlainText(failure);
        return;
    }
    // Set as plain text, so a file name containing something like "<b>" appears literally.
    preview_text->setPlainText(preview_text_for(pairs));
}

tags::BatchRenameSpec BatchRenameDialog::spec() const {
    QString key_format = key_format_combo->currentData().toString();
    // The data is empty when no item is selected; the rule then falls back to the format of the
    // first entry.
    if (key_format.isEmpty()) key_format = QStringLiteral("camelot");
    // Designated initialisers have to follow the order in which the struct declares its members,
    // so a new field must be placed accordingly.
    return tags::BatchRenameSpec{
        .mode = _mode(),
        .prefix = utf8(prefix_input->text()),
        .suffix = utf8(suffix_input->text()),
        .find = utf8(find_input->text()),
        .replace = utf8(replace_input->text()),
        .template_ = utf8(template_input->text()),
        .start_number = start_number->value(),
        .number_width = number_width->value(),
        .key_format = utf8(key_format),
    };
}

}  // namespace korvane::dialogs
