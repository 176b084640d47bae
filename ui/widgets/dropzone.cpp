/*
 * A frame that takes dropped files and folders and emits their local paths, along with two helpers
 * that DropTable uses as well: a clock in seconds and the reading of paths from a drop.
 */
#include "ui/widgets/widgets.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

namespace korvane::widgets {

// The clock never runs backwards, but its zero point is arbitrary, so only differences between two
// readings mean anything.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the order of the drop and skips URLs that are not local files. A null event or one without
// data gives an empty list.
QStringList paths_from_drop(const QDropEvent* event) {
    QStringList paths;
    const QMimeData* data = event ? event->mimeData() : nullptr;
    if (!data) return paths;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    }
    return paths;
}

DropZone::DropZone() : QFrame(nullptr) {
    setAcceptDrops(true);
    setMinimumHeight(104);
    setStyleSheet(QStringLiteral(
        "QFrame { background:#171c23; border:2px dashed #8f6632; border-radius:12px; }"
        "QFrame:hover { background:#362b20; border-color:#d5a04d; }"
        "QLabel { border:none; background:transparent; color:#d8c39b; }"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Kéo & thả file nhạc hoặc thư mục vào đây\n"
                                            "MP3 · WAV · FLAC · M4A · AAC · OGG · OPUS"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The pointer over the text still counts as over the frame, so the hover look lights the whole zone.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void DropZone::dropEvent(QDropEvent* event) {
    const QStringList paths = paths_from_drop(event);
    // Entry is granted to any URLs, so a drop of web links alone can get this far; it emits
    // nothing and is not accepted.
    if (paths.isEmpty()) return;
    emit files_dropped(paths);
    event->acceptProposedAction();
}

}  // namespace korvane::widgets
