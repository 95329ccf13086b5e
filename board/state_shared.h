// Save states that share their pages. A ring of states of one board holds
// each 4 KiB page of the big memories once for as long as it stays the same:
// a state saved after another one takes over every page the board has not
// written since (the page stamps say which) and copies only the others. Each
// state still reads as the "KX3S" bytes the flat save writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hdn {

class Halden;

// The pages the states of one ring share, with a count of the states that
// hold each. A page is written once, when it is taken, and never again while
// any state holds it; so a state's bytes may be read on another thread while
// the pool's owner saves into other states.
class PagePool {
public:
    static constexpr size_t page_bytes = 4096;

    PagePool() = default;
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

    // A page no state holds, held once from now on.
    uint32_t take();
    void keep(uint32_t id) { ++refs_[id]; }
    void drop(uint32_t id)
    {
        if (--refs_[id] == 0)
            free_.push_back(id);
    }
    uint8_t* data(uint32_t id) { return slabs_[id / slab_pages][id % slab_pages].bytes; }
    uint32_t holders(uint32_t id) const { return refs_[id]; }

    size_t pages() const { return refs_.size(); }  // made so far
    size_t pages_held() const { return refs_.size() - free_.size(); }
    // Bytes of the pages made so far and of the pool's own lists.
    uint64_t memory() const;

private:
    struct alignas(page_bytes) Page {
        uint8_t bytes[page_bytes];
    };
    // Pages are made 64 at a time and never move.
    static constexpr size_t slab_pages = 64;
    std::vector<std::unique_ptr<Page[]>> slabs_;
    std::vector<uint32_t> refs_;
    std::vector<uint32_t> free_;
};

// One save state in a pool's pages: the header, the fixed part's pages, the
// variable tail. Filled by Halden::save_state, read back by
// Halden::load_state.
class SharedState {
public:
    using Take = std::function<void(const uint8_t* data, size_t size)>;

    explicit SharedState(PagePool& pool) : pool_(&pool) {}
    ~SharedState() { clear(); }
    SharedState(SharedState&& other) noexcept;
    SharedState& operator=(SharedState&&) = delete;
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    bool empty() const { return pages_.empty(); }
    // The length of the state's "KX3S" bytes (0 while empty).
    uint64_t size() const;
    // Hands the bytes [from, to) of the state over in pieces, in order.
    void read(uint64_t from, uint64_t to, const Take& take) const;
    void flatten(std::vector<uint8_t>& out) const;
    // Lets go of every page.
    void clear();
    // Bytes of the state's own page list and tail (its pages are the pool's).
    uint64_t memory() const;
    const PagePool& pool() const { return *pool_; }
    // The pool's page behind page k of the fixed part (for tests).
    uint32_t page_id(size_t k) const { return pages_[k].id; }
    size_t page_count() const { return pages_.size(); }

private:
    friend class Halden;
    friend struct SharedStateTestDoor;
    struct Page {
        const uint8_t* data;
        uint32_t id;
        uint32_t bytes;  // 4096, less for the last page of a memory that is not whole pages
    };
    static constexpr uint32_t no_page = 0xFFFFFFFF;

    PagePool* pool_;
    uint8_t head_[24] = {};
    std::vector<Page> pages_;
    uint64_t page_bytes_ = 0;
    std::vector<uint8_t> tail_;
};

}  // namespace hdn
