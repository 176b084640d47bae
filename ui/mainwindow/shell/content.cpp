// The content column: the panels of the features, top to bottom: the action bar (queue), the
// detail card, the search bar and the track table (track list), and the bottom panel that holds the
// preview player's bar (player), the workflow group (queue) and the selection group (file actions).
// Each feature builds its own panel; this file stacks them.
#include <QFrame>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

QVBoxLayout* MainWindow::_build_content() {
    auto* content = new QVBoxLayout;
    content->setSpacing(8);
    content->addWidget(_build_action_bar());
    content->addWidget(_build_detail_card());
    content->addWidget(_build_search_bar());
    content->addWidget(_build_track_table(), 1);
    _build_player_bar();

    // By the next turn of the event loop the now-playing line has its final width.
    QTimer::singleShot(0, this,
                       [this] { run_slot("_refresh_now_playing_label", {}, [this] { _refresh_now_playing_label(); }); });
    bottom_panel = new QFrame;
    bottom_panel->setObjectName(QStringLiteral("actionBar"));
    auto* action_layout = new QVBoxLayout(bottom_panel);
    action_layout->setContentsMargins(8, 8, 8, 8);
    action_layout->setSpacing(8);

    _build_workflow_group();
    _build_selection_group();

    action_layout->addWidget(player_bar);
    auto* lower_row = new QHBoxLayout;
    lower_row->setSpacing(8);
    lower_row->addWidget(workflow_group, 0);
    lower_row->addWidget(selection_group, 1);
    action_layout->addLayout(lower_row);
    content->addWidget(bottom_panel);
    return content;
}

}  // namespace korvane::mainwindow
