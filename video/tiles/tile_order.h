#pragma once
// A map from tile number to tile number kept as one sorted array, for the
// learned tile order: it holds a few hundred entries at most, is searched
// thousands of times a frame, and the learning mostly replaces one run by
// another in place. It reads like the std::map it stands in for (iterators
// to key-value pairs, ordered by key), so that the walks over it keep their
// order and their results; its entries change only through set, replace
// and erase, which keep a hash of them.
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
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    bool empty() const { return items_.empty(); }
    bool operator==(const TileOrderMap&) const = default;
    size_t size() const { return items_.size(); }
    void clear()
    {
        items_.clear();
        hash_ = 0;
    }
    // The entries' contents as a number, kept as they change: equal maps
    // have equal hashes, and unequal ones all but never.
    uint64_t hash() const { return hash_; }

    // The first entry whose key is not below (above) `key`.
    const_iterator lower_bound(int32_t key) const { return std::lower_bound(begin(), end(), key, below); }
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

    const_iterator erase(const_iterator it)
    {
        hash_ ^= stir(*it);
        return items_.erase(it);
    }
    const_iterator erase(const_iterator from, const_iterator to)
    {
        for (const_iterator it = from; it != to; ++it)
            hash_ ^= stir(*it);
        return items_.erase(from, to);
    }
    // The entries from `from` to `to` (none: an insertion at `from`) replaced
    // by `v`, whose key must sort there: one move of the entries after them
    // at most, where a std::map would erase and insert node by node.
    void replace(const_iterator from, const_iterator to, value_type v)
    {
        if (from == to) {
            items_.insert(from, v);  // may throw: the hash after it
            hash_ ^= stir(v);
            return;
        }
        for (const_iterator it = from; it != to; ++it)
            hash_ ^= stir(*it);
        hash_ ^= stir(v);
        const auto at = items_.erase(from + 1, to) - 1;
        *at = v;
    }
    // `key` given `value`, held from now on.
    void set(int32_t key, int32_t value)
    {
        const const_iterator it = lower_bound(key);
        replace(it, it != end() && it->first == key ? it + 1 : it, {key, value});
    }

private:
    static bool below(const value_type& v, int32_t key) { return v.first < key; }
    static bool above(int32_t key, const value_type& v) { return key < v.first; }
    // An entry as 64 well-mixed bits (splitmix64's finaliser), summed
    // into the hash by exclusive or, which leaves the order out.
    static uint64_t stir(const value_type& v)
    {
        uint64_t h = (uint64_t(uint32_t(v.first)) << 32 | uint32_t(v.second)) + 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return h ^ (h >> 31);
    }

    std::vector<value_type> items_;
    uint64_t hash_ = 0;
};

}  // namespace video
