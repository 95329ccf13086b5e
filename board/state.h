// Save-state tails: one walk over the fields of the "cpu", "board", "tile
// generator" and "3d chip" records, driven by a writer or a checking reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "board/halden.h"

namespace hdn {

class StateWriter {
public:
    StateWriter(std::vector<uint8_t>& out, std::vector<StateSection>* sections) : out_(out), sections_(sections) {}
    static constexpr bool reading = false;
    bool ok() const { return true; }

    void section(const char* name)
    {
        if (sections_)
            sections_->push_back({name, out_.size()});
    }
    void u8(uint8_t& v) { out_.push_back(v); }
    void u32(uint32_t& v) { raw(&v, 4); }
    void i32(int32_t& v) { raw(&v, 4); }
    void u64(uint64_t& v) { raw(&v, 8); }
    void flag(bool& v) { out_.push_back(v ? 1 : 0); }
    void flag(uint8_t& v) { out_.push_back(v); }
    void raw(void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void byte_queue(std::deque<uint8_t>& q);
    void pairs(std::vector<Halden::DeferredWrite>& list, uint32_t memory_words);
    void words(std::vector<uint32_t>& list);

private:
    std::vector<uint8_t>& out_;
    std::vector<StateSection>* sections_;
};

// Every read checks that the reader is still good and that the bytes are
// there; otherwise the reader turns bad and the destination keeps its value.
class StateReader {
public:
    StateReader(const uint8_t* data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}
    static constexpr bool reading = true;
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    size_t position() const { return pos_; }
    size_t left() const { return end_ - pos_; }

    void section(const char*) {}
    void u8(uint8_t& v) { raw(&v, 1); }
    void u32(uint32_t& v) { raw(&v, 4); }
    void i32(int32_t& v) { raw(&v, 4); }
    void u64(uint64_t& v) { raw(&v, 8); }
    // A flag must read 0 or 1; anything else fails and leaves 0.
    void flag(bool& v);
    void flag(uint8_t& v);
    void raw(void* p, size_t n);
    void byte_queue(std::deque<uint8_t>& q);
    void pairs(std::vector<Halden::DeferredWrite>& list, uint32_t memory_words);
    void words(std::vector<uint32_t>& list);

private:
    const uint8_t* data_;
    size_t pos_, end_;
    bool ok_ = true;
};

// The tail's four records, written or read (with their checks, and last the
// board's sanity checks). read_tail is false when any check failed; the
// caller also wants the reader at its end.
void write_tail(Halden& board, StateWriter& w);
bool read_tail(Halden& board, StateReader& r);

}  // namespace hdn
