#pragma once
// A small map that keeps insertion order; replacing a value keeps its place. Stored files, exports
// and diagnostics depend on member order, so no sorted container serves here.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvane::core {

template <class V>
class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) set(item.first, item.second);
    }
    // Takes over items whose keys all differ (a reader that has merged repeated keys already),
    // in their order, without looking for repeats again.
    static OrderedMap from_distinct(std::vector<value_type> items) {
        OrderedMap map;
        map.items_ = std::move(items);
        return map;
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    V* find(std::string_view key) {
        for (auto& item : items_)
            if (item.first == key) return &item.second;
        return nullptr;
    }
    const V* find(std::string_view key) const {
        for (const auto& item : items_)
            if (item.first == key) return &item.second;
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // The value under key; a missing key fails with KeyError carrying the key.
    const V& at(std::string_view key) const {
        if (const V* v = find(key)) return *v;
        throw KeyError(std::string(key));
    }
    V& at(std::string_view key) {
        if (V* v = find(key)) return *v;
        throw KeyError(std::string(key));
    }

    // Inserts a default value at the end when the key is missing.
    V& operator[](std::string_view key) {
        if (V* v = find(key)) return *v;
        items_.emplace_back(std::string(key), V{});
        return items_.back().second;
    }

    // Replaces in place, or appends.
    void set(std::string_view key, V value) {
        if (V* v = find(key)) {
            *v = std::move(value);
            return;
        }
        items_.emplace_back(std::string(key), std::move(value));
    }

    bool erase(std::string_view key) {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const value_type& i) { return i.first == key; });
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }

    bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

private:
    std::vector<value_type> items_;
};

}  // namespace korvane::core
