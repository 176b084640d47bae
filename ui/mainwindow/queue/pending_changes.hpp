#pragma once
// The tracks whose new values (an analysis, a manual edit) are not in their files yet, by path key:
// what the save button, the close question and the file actions write or let go of.
#include <QSet>
#include <QString>

namespace korvane::mainwindow {

class PendingChanges {
public:
    void insert(const QString& key) { keys_.insert(key); }
    void remove(const QString& key) { keys_.remove(key); }
    void clear() { keys_.clear(); }
    // A pending track that moves to a new key stays pending under it.
    void rekey(const QString& old_key, const QString& new_key) {
        if (!keys_.remove(old_key)) return;
        keys_.insert(new_key);
    }
    bool contains(const QString& key) const { return keys_.contains(key); }
    qsizetype size() const { return keys_.size(); }
    bool isEmpty() const { return keys_.isEmpty(); }

private:
    // For the tests, through their one seam (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;
    const QSet<QString>& keys() const { return keys_; }

    QSet<QString> keys_;
};

}  // namespace korvane::mainwindow
