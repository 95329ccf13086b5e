/*
 * Deals out counted pages from slabs, and lets a state made of a header, a page list and a tail be
 * read as one run of bytes. Page ids move between the free list and the states, each listed page
 * standing for one count in the pool. A state therefore must not outlive its pool, since clearing
 * it drops those counts.
 */
#include "board/state_shared.h"

#include <algorithm>
#include <cstring>

namespace hdn {

uint32_t PagePool::take()
{
    if (free_.empty()) {
        const uint32_t first = uint32_t(refs_.size());
        slabs_.push_back(std::make_unique<Page[]>(slab_pages));
        refs_.resize(refs_.size() + slab_pages, 0);
        // The slab's first page is handed out last, so pages go out in order.
        for (uint32_t k = slab_pages; k-- > 0;)
            free_.push_back(first + k);
    }
    // The last id pushed goes out first, so a dropped page is reused before older free ones, with
    // its old bytes still in it.
    const uint32_t id = free_.back();
    free_.pop_back();
    refs_[id] = 1;
    return id;
}

uint64_t PagePool::memory() const
{
    return uint64_t(refs_.size()) * page_bytes + refs_.capacity() * sizeof(uint32_t) +
           free_.capacity() * sizeof(uint32_t) + slabs_.capacity() * sizeof(slabs_[0]);
}

SharedState::SharedState(SharedState&& other) noexcept
    : pool_(other.pool_), pages_(std::move(other.pages_)), page_bytes_(other.page_bytes_),
      tail_(std::move(other.tail_))
{
    std::memcpy(head_, other.head_, sizeof head_);
    // The page counts went over with the list; an emptied source drops nothing when it is
    // destroyed.
    other.pages_.clear();
    other.page_bytes_ = 0;
}

uint64_t SharedState::size() const
{
    return empty() ? 0 : sizeof head_ + page_bytes_ + tail_.size();
}

void SharedState::read(uint64_t from, uint64_t to, const Take& take) const
{
    to = std::min(to, size());
    if (from >= to)
        return;
    // Each piece: the part of [from, to) inside [at, at + n).
    uint64_t at = 0;
    // `at` moves on even when nothing is handed over. Reading [20, 30) gives the header's last 4
    // bytes, then 6 from the first page.
    auto piece = [&](const uint8_t* data, uint64_t n) {
        const uint64_t a = std::max(from, at), b = std::min(to, at + n);
        if (a < b)
            take(data + (a - at), size_t(b - a));
        at += n;
    };
    piece(head_, sizeof head_);
    if (at >= to)
        return;
    size_t k = 0;
    // Whole pages before `from` are stepped over without a call.
    while (k < pages_.size() && at + pages_[k].bytes <= from)
        at += pages_[k++].bytes;
    for (; k < pages_.size() && at < to; ++k)
        piece(pages_[k].data, pages_[k].bytes);
    if (at < to)
        piece(tail_.data(), tail_.size());
}

void SharedState::flatten(std::vector<uint8_t>& out) const
{
    out.resize(size());
    uint8_t* to = out.data();
    read(0, out.size(), [&](const uint8_t* data, size_t n) {
        std::memcpy(to, data, n);
        to += n;
    });
}

void SharedState::clear()
{
    // Entries marked no_page have no count in the pool to give back.
    for (const Page& p : pages_)
        if (p.id != no_page)
            pool_->drop(p.id);
    pages_.clear();
    page_bytes_ = 0;
    tail_.clear();
}

uint64_t SharedState::memory() const
{
    return sizeof *this + pages_.capacity() * sizeof(Page) + tail_.capacity();
}

}  // namespace hdn
