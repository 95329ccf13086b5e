#pragma once
// A map from tile number to tile number kept as one sorted array, for the
// learned tile order: it holds a few hundred entries at most, is searched
// thousands of times a frame, and the learning mostly replaces one run by
// another in place. It reads like the std::map it stands in for (iterators
// to key-value pairs, ordered by key), so that the walks over it keep their
// order and their results.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace video {

class TileOrderMap {
public:
    using value_type = std::pair<int32_t, int32_t>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    bool empty() const { return items_.empty(); }
    bool operator==(const TileOrderMap&) const = default;
    size_t size() const { return items_.size(); }
    void clear() { items_.clear(); }

    // The first entry whose key is not below (above) `key`.
    iterator lower_bound(int32_t key) { return std::lower_bound(begin(), end(), key, below); }
    const_iterator lower_bound(int32_t key) const { return std::lower_bound(begin(), end(), key, below); }
    iterator upper_bound(int32_t key) { return std::upper_bound(begin(), end(), key, above); }
    const_iterator upper_bound(int32_t key) const { return std::upper_bound(begin(), end(), key, above); }
    const_iterator find(int32_t key) const
    {
        const const_iterator it = lower_bound(key);
        return it != end() && it->first == key ? it : end();
    }
    // The value of `key`, which must be held.
    int32_t at(int32_t key) const
    {
        const const_iterator it = find(key);
        if (it == end())
            throw std::out_of_range("TileOrderMap::at");
        return it->second;
    }

    iterator erase(const_iterator it) { return items_.erase(it); }
    iterator erase(const_iterator from, const_iterator to) { return items_.erase(from, to); }
    // The entries from `from` to `to` (none: an insertion at `from`) replaced
    // by `v`, whose key must sort there: one move of the entries after them
    // at most, where a std::map would erase and insert node by node.
    void replace(const_iterator from, const_iterator to, value_type v)
    {
        if (from == to) {
            items_.insert(from, v);
            return;
        }
        const iterator at = items_.erase(from + 1, to) - 1;
        *at = v;
    }
    // The value of `key`, made 0 first when the key is new.
    int32_t& operator[](int32_t key)
    {
        iterator it = lower_bound(key);
        if (it == end() || it->first != key)
            it = items_.insert(it, {key, 0});
        return it->second;
    }

private:
    static bool below(const value_type& v, int32_t key) { return v.first < key; }
    static bool above(int32_t key, const value_type& v) { return key < v.first; }

    std::vector<value_type> items_;
};

}  // namespace video
