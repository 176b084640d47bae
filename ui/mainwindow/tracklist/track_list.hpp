#pragma once
// The window's track list: records by path key, in list order. Looking a key up costs no walk
// over the list; replacing a record keeps its place.
#include <QHash>
#include <QString>

#include <iterator>
#include <list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/models.hpp"

namespace korvane::mainwindow {

using TrackPtr = std::shared_ptr<core::TrackResult>;

class TrackList {
public:
    using Entry = std::pair<QString, TrackPtr>;

    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(const QString& key) const { return index_.contains(key); }
    // The entry at a place in list order; a walk from the front.
    const Entry& at(std::size_t position) const {
        if (position >= entries_.size()) throw std::out_of_range("TrackList::at");
        return *std::next(entries_.cbegin(), static_cast<std::ptrdiff_t>(position));
    }

    TrackPtr find(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : (*it)->second;
    }
    // The entry under a key, with the key as the list keeps it; null when there is none.
    const Entry* find_entry(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &**it;
    }

    // Replaces the record in its place, or appends it.
    void set(const QString& key, TrackPtr record) {
        const auto it = index_.constFind(key);
        if (it != index_.cend()) {
            (*it)->second = std::move(record);
            return;
        }
        index_.insert(key, entries_.emplace(entries_.end(), key, std::move(record)));
    }

    // Takes one entry out; the others keep their places. Costs no walk over the list.
    bool erase(const QString& key) {
        const auto it = index_.constFind(key);
        if (it == index_.cend()) return false;
        entries_.erase(*it);
        index_.erase(it);
        return true;
    }

    // Drops every entry whose key is in `keys`, in one pass; the number dropped.
    template <typename KeySet>
    std::size_t erase_all(const KeySet& keys) {
        std::size_t dropped = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!keys.contains(it->first)) {
                ++it;
                continue;
            }
            index_.remove(it->first);
            it = entries_.erase(it);
            ++dropped;
        }
        return dropped;
    }

    // Puts the entries in a new order (the same keys, each once). The list's own entries move into that
    // order, their places in the index staying right; given other keys, the list becomes them.
    void reorder(const std::vector<Entry>& entries) {
        std::vector<std::list<Entry>::iterator> places;
        places.reserve(entries.size());
        for (const Entry& entry : entries) {
            const auto it = index_.constFind(entry.first);
            if (it == index_.cend() || entries.size() != entries_.size()) break;
            places.push_back(*it);
        }
        if (places.size() != entries.size()) {
            clear();
            for (const Entry& entry : entries) set(entry.first, entry.second);
            return;
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            entries_.splice(entries_.end(), entries_, places[i]);
            places[i]->second = entries[i].second;
        }
    }

    void clear() {
        entries_.clear();
        index_.clear();
    }

private:
    // A list keeps every other entry's place (and iterator) when one is taken out.
    std::list<Entry> entries_;
    QHash<QString, std::list<Entry>::iterator> index_;
};

}  // namespace korvane::mainwindow
