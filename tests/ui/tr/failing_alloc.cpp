/*
 * Serves new and delete from malloc and free, and makes one chosen allocation fail. The forms of
 * new defined here share one counter, so fail_at numbers them in a single sequence.
 */
#include "failing_alloc.h"

#include <cstdlib>
#include <new>

namespace failing_alloc {
namespace {

long fail = 0;  // only the test's thread arms it, between lookups
long seen = 0;

void* allocate(std::size_t size) {
  // With fail at 3, the third call returns null and the fourth succeeds, as seen has moved past
  // it.
  if (fail > 0 && ++seen == fail) return nullptr;
  // malloc(0) may return null, which would look like a failure.
  return std::malloc(size ? size : 1);
}

} // namespace

void fail_at(long n) {
  seen = 0;
  fail = n;
}

} // namespace failing_alloc

void* operator new(std::size_t size) {
  if (void* p = failing_alloc::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return failing_alloc::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return failing_alloc::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
