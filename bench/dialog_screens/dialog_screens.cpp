// Renders the tag editor (both tabs, with a cover), the batch tag dialog (tag form and cover-only
// form) and the batch rename dialog into PNG files, with the application's style sheet and font.
// Usage: dialog_screens <output folder>   (run it under an X server, see run.sh)
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/screen_pictures.hpp"
#include "look/theme.hpp"
#include "platform/process.hpp"
#include "tags/metadata.hpp"
#include "ui/dialogs/bulkdesk.hpp"
#include "ui/dialogs/tagdesk.hpp"

namespace {

using namespace korvane;

// A square cover drawn here, as PNG bytes.
std::string cover_art() {
    QImage image(600, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 600, 600);
    gradient.setColorAt(0, QColor(0x2b, 0x1d, 0x4f));
    gradient.setColorAt(1, QColor(0xc9, 0x6b, 0x3c));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(255, 230, 180), 10));
    painter.drawEllipse(QPoint(300, 260), 170, 170);
    QFont font = look::application_font();
    font.setPixelSize(54);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 460, 600, 100), Qt::AlignCenter, QStringLiteral("ĐÊM SÀI GÒN"));
    // Ends the painting before the image is encoded below. The painter object itself lives until
    // the function returns, so without this call save() would read an image that still has an
    // active painter.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before save() can use it as a device. What it receives
    // goes straight into bytes, which is then copied into the returned string.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The picture, then the dialog hidden again so that the next one is taken as it is first shown.
bool save(QWidget& widget, const QDir& out, const char* name) {
    // The result is kept until after hide(), so the dialog is hidden even when its picture could
    // not be saved.
    const bool ok = bench::save_picture(widget, out, name);
    widget.hide();
    return ok;
}

// Returns 1 at once when a tool fails, because the editor needs the track. After that a failed
// picture just clears ok, so the remaining pictures are still taken, and the exit code is 0 only
// if all of them succeeded.
int run(const QDir& out) {
    // The folder and its contents are removed when run() returns. It is declared first, so it
    // outlives the dialogs that are given paths inside it.
    QTemporaryDir work;
    const std::filesystem::path folder = work.path().toStdString();
    const std::filesystem::path wav = folder / "tone.wav";
    const std::filesystem::path track = folder / "Nguyễn Hải – Đêm Sài Gòn (Extended Mix).flac";
    // The order matters: sox writes one second of a 440 Hz stereo tone to tone.wav, and flac then
    // encodes that file into the track the editor opens.
    for (const auto& argv : {std::vector<std::string>{"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(),
                                                      "synth", "1", "sine", "440"},
                             std::vector<std::string>{"flac", "--silent", "-o", track.string(), wav.string()}}) {
        const auto r = platform::run_process(argv, {.timeout_seconds = 60});
        if (!r.ok()) {
            std::fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), r.start_error.c_str(), r.stderr_data.c_str());
            return 1;
        }
    }
    const std::string art = cover_art();
    tags::EditableMetadata tags{
        .title = "Đêm Sài Gòn",
        .artist = "Nguyễn Hải",
        .remixer = "Ostrel Remix",
        .album = "Những Đêm Không Ngủ",
        .album_artist = "Nguyễn Hải & Bạn Bè",
        .genre = "Deep House",
        .label = "Ostrel Lab Records",
        .comment = "Bản phối mở đầu set, chuyển tiếp mượt sang 9A.\nGhi chú: đoạn break ở phút 3.",
        .year = "2024",
        .track_number = "3/12",
        .cover_data = art,
        .cover_mime = "image/png",
    };
    // The tags must be in the file before the editor is built. The editor gets just the path and
    // the analysis values, so the title, cover and other fields can reach it only through the
    // file.
    tags::write_editable_metadata(track, tags, true);
    const std::filesystem::path cover_file = folder / "cover.png";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the PNG is complete before a dialog is told its path.
    std::ofstream(cover_file, std::ios::binary) << art;

    // These prompts answer without a user: choosing a file returns cover.png at once, and a
    // warning goes to stderr instead of a box that would wait for a click. open_file holds
    // cover_file by reference, so that path has to stay alive as long as the dialogs.
    dialogs::DialogPrompts prompts{
        .open_file = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(cover_file.string());
        },
        .warning = [](QWidget*, const QString& title, const QString& text) {
            std::fprintf(stderr, "warning: %s: %s\n", qPrintable(title), qPrintable(text));
        },
    };

    bool ok = true;
    {
        dialogs::TrackMetadataDialog editor(track, {.bpm = 124.0,
                                                    .camelot = "8a",
                                                    .energy = 7,
                                                    .energy_target_label = QStringLiteral("Tag KORVA ENERGY riêng (khuyên dùng)"),
                                                    .prompts = prompts});
        ok &= save(editor, out, "editor_info");
        // findChild() returns null when nothing matches, so this relies on the editor holding a
        // QTabWidget. Index 1 is its second tab.
        editor.findChild<QTabWidget*>()->setCurrentIndex(1);
        ok &= save(editor, out, "editor_analysis");
        // Back to the first tab before shrinking, so that editor_info and editor_info_minimum show
        // the same tab at two sizes.
        editor.findChild<QTabWidget*>()->setCurrentIndex(0);
        editor.resize(editor.minimumSize());
        ok &= save(editor, out, "editor_info_minimum");
    }
    {
        dialogs::BatchTagDialog batch(
            24, {.bpm = 126.0, .camelot = "5A", .energy = 8, .energy_target_label = QStringLiteral("Comment"),
                 .prompts = prompts});
        // at() throws for a missing key, so a renamed field stops the run instead of giving a
        // picture without the tick.
        batch.checks.at("genre")->setChecked(true);
        // The cast is unchecked: the input stored under "genre" has to be a QLineEdit, and this
        // line must change if that field gets another kind of widget.
        static_cast<QLineEdit*>(batch.inputs.at("genre"))->setText(QStringLiteral("Melodic Techno"));
        batch.analysis_checks.at("key")->setChecked(true);
        // Called directly in place of a click. The open_file prompt above supplies cover.png, so
        // the picture includes a chosen cover.
        batch._choose_cover();
        ok &= save(batch, out, "batch_tag");
    }
    {
        dialogs::BatchTagDialog cover(24, {.cover_only = true, .prompts = prompts});
        ok &= save(cover, out, "batch_cover");
    }
    {
        const char* names[] = {"Nguyễn Hải – Đêm Sài Gòn (Extended Mix)", "Bích Phương – Bùa Yêu (Club Edit)",
                               "Hoàng Thùy Linh – Để Mị Nói Cho Mà Nghe", "Sơn Tùng M-TP – Chúng Ta Của Hiện Tại",
                               "Đen Vâu – Mười Năm (Deep Mix)",           "Mỹ Tâm – Người Hãy Quên Em Đi",
                               "Vũ – Lạ Lùng (Sunset Rework)",            "Min – Có Em Chờ",
                               "Tóc Tiên – Ngày Mai (Dub)",               "Suboi – N-Sao? (Instrumental)"};
        // The builder holds names by reference. Both live in this block and are declared before
        // the dialog, so they are still there whenever it asks for a preview.
        auto builder = [&](const tags::BatchRenameSpec& spec) {
            // The window plans the first five tracks of the selection.
            std::vector<dialogs::RenamePreviewPair> pairs;
            // The bound has to stay within the ten entries of names, as nothing else checks the
            // index.
            for (int i = 0; i < 5; ++i) {
                const QString name = QString::fromUtf8(names[i]);
                QString renamed = name;
                // For the first track, template mode gives "8A - 124 - " and the name, and the
                // number rises by one per track. Prefix mode joins the prefix as it stands, and
                // any other mode leaves the name unchanged. The three-argument arg() fills the
                // places in one pass, so a "%1" inside a track name would not be replaced.
                if (spec.mode == "template")
                    renamed = QStringLiteral("%1 - %2 - %3").arg(QStringLiteral("8A"), QString::number(124 + i), name);
                else if (spec.mode == "prefix")
                    renamed = QString::fromStdString(spec.prefix) + name;
                pairs.push_back({name + ".mp3", renamed + ".mp3"});
            }
            return pairs;
        };
        // As the user meets it: opened in the first mode, then a preset chosen while it is shown.
        dialogs::BatchRenameDialog rename(10, nullptr, builder);
        rename.show();
        rename.prefix_input->setText(QStringLiteral("{key} - "));
        // Brings the preview up to date right after the edit, so the picture does not depend on
        // how long a refresh would take.
        rename.flush_preview();
        ok &= save(rename, out, "rename_prefix");
        // save() has hidden the dialog, so it is shown again before the preset changes. It is the
        // same dialog, still carrying the prefix typed above.
        rename.show();
        // The preset is chosen by position, the third entry. If the presets are reordered,
        // rename_template may show another mode, because the builder makes the key and tempo names
        // only for "template".
        rename.preset_combo->setCurrentIndex(2);
        rename.flush_preview();
        ok &= save(rename, out, "rename_template");
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return korvane::bench::picture_main(argc, argv, "dialog_screens", run); }
