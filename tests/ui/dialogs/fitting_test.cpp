/*
 * Opens four forms at their minimum size and compares the height the layout gave each input with
 * the height that input asks for. The dialogs come from factories, so each is built, shown,
 * measured and destroyed before the next one starts. Sizes mean something only after show(),
 * resize() and a round of event processing, in that order.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include <algorithm>
#include <functional>
#include <memory>

#include "support.hpp"
#include "tags/support.hpp"
#include "ui/dialogs/bulkdesk.hpp"
#include "ui/dialogs/tagdesk.hpp"

namespace korvane::dialogs {
namespace {

using namespace korvane::dialogs::testing;

// At its smallest size every dialog still gives each input its full height: a form too tall for
// the window scrolls instead of squeezing the fields until their text is cut.
TEST(Fitting, NoInputIsSqueezedAtTheSmallestSize) {
    qt_app();
    tags::testing::TempDir dir;
    const auto track = tags::testing::fixture_copy(dir, "fit", ".flac");
    const std::pair<const char*, std::function<std::unique_ptr<QDialog>()>> dialogs[] = {
        {"editor", [&] { return std::make_unique<TrackMetadataDialog>(track, TrackMetadataDialog::Options{}); }},
        {"batch tag", [] { return std::make_unique<BatchTagDialog>(3); }},
        {"batch cover", [] { return std::make_unique<BatchTagDialog>(3, BatchTagOptions{.cover_only = true}); }},
        {"batch rename", [] { return std::make_unique<BatchRenameDialog>(3); }},
    };
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name);
        auto dialog = make();
        dialog->show();
        dialog->resize(dialog->minimumSize());
        QApplication::processEvents();
        int checked = 0;
        for (QWidget* input : dialog->findChildren<QWidget*>()) {
            // Buttons are included, and through QAbstractButton so are check boxes.
            if (!qobject_cast<QLineEdit*>(input) && !qobject_cast<QAbstractSpinBox*>(input) &&
                !qobject_cast<QComboBox*>(input) && !qobject_cast<QAbstractButton*>(input))
                continue;
            // Widgets on a tab that is not current report themselves as not visible, so only the
            // editor's open tab is measured.
            if (!input->isVisible() || qobject_cast<QLineEdit*>(input->parentWidget())) continue;  // a spin box's own line
            ++checked;
            EXPECT_GE(input->height(), input->minimumSizeHint().height()) << input->toolTip().toStdString();
        }
        // Keeps the loop from passing without having measured anything.
        EXPECT_GT(checked, 0);
        // A text edit may have a maximum height below its own hint, and then the maximum is all it
        // can reach: with a maximum of 60 and a hint of 76, 60 is enough.
        for (QTextEdit* text : dialog->findChildren<QTextEdit*>())
            if (text->isVisible())
                EXPECT_GE(text->height(), std::min(text->maximumHeight(), text->minimumSizeHint().height()));
    }
}

}  // namespace
}  // namespace korvane::dialogs
