#pragma once
// The window's track list: records by path key, in list order. Looking a key up costs no walk
// over the list; replacing a record keeps its place.
#include <QHash>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

#include "core/models.hpp"

namespace korvane::mainwindow {

using TrackPtr = std::shared_ptr<core::TrackResult>;

class TrackList {
public:
    using Entry = std::pair<QString, TrackPtr>;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(const QString& key) const { return index_.contains(key); }
    const Entry& at(std::size_t position) const { return entries_.at(position); }

    TrackPtr find(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : entries_[*it].second;
    }

    // Replaces the record in its place, or appends it.
    void set(const QString& key, TrackPtr record) {
        const auto it = index_.constFind(key);
        if (it != index_.cend()) {
            entries_[*it].second = std::move(record);
            return;
        }
        index_.insert(key, entries_.size());
        entries_.emplace_back(key, std::move(record));
    }

    bool erase(const QString& key) {
        const auto it = index_.constFind(key);
        if (it == index_.cend()) return false;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*it));
        reindex();
        return true;
    }

    // Drops every entry whose key is in `keys`, in one pass; the number dropped.
    template <typename KeySet>
    std::size_t erase_all(const KeySet& keys) {
        const std::size_t before = entries_.size();
        std::erase_if(entries_, [&keys](const Entry& entry) { return keys.contains(entry.first); });
        if (entries_.size() != before) reindex();
        return before - entries_.size();
    }

    // Puts the entries in a new order (the same keys).
    void reorder(std::vector<Entry> entries) {
        entries_ = std::move(entries);
        reindex();
    }

    void clear() {
        entries_.clear();
        index_.clear();
    }

private:
    void reindex() {
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(entries_[i].first, i);
    }

    std::vector<Entry> entries_;
    QHash<QString, std::size_t> index_;
};

}  // namespace korvane::mainwindow
