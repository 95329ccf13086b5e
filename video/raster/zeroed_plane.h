#pragma once
// A picture-sized buffer of plain values that starts as zeros without being
// written: calloc hands a large buffer out as fresh pages the kernel zeroes
// when they are first used, so a page costs nothing until then, and is then
// paged in by whichever thread touches it first. `reset` always takes fresh
// memory: the buffer is never resized in place. Moved, never copied.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace video {

template <class T>
class ZeroedPlane {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                  "zero bytes must make a valid value");

public:
    ZeroedPlane() = default;
    ZeroedPlane(ZeroedPlane&& other) noexcept : p_(std::move(other.p_)), n_(other.n_) { other.n_ = 0; }
    ZeroedPlane& operator=(ZeroedPlane&& other) noexcept
    {
        p_ = std::move(other.p_);
        n_ = other.n_;
        other.n_ = 0;
        return *this;
    }

    // `n` zeros in fresh memory.
    void reset(size_t n)
    {
        p_.reset();
        n_ = 0;
        if (n == 0)
            return;
        T* p = static_cast<T*>(std::calloc(n, sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        p_.reset(p);
        n_ = n;
    }
    void clear() { reset(0); }

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* data() { return p_.get(); }
    const T* data() const { return p_.get(); }
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }
    T* begin() { return p_.get(); }
    T* end() { return p_.get() + n_; }
    const T* begin() const { return p_.get(); }
    const T* end() const { return p_.get() + n_; }

    friend bool operator==(const ZeroedPlane& a, const ZeroedPlane& b)
    {
        return a.n_ == b.n_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> p_;
    size_t n_ = 0;
};

}  // namespace video
