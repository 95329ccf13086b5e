// A replacement of the program's allocator that can be told to fail: linked
// into a runner of its own, it makes every `new` in that process go through
// it. In its own file, so that the compiler cannot pair an inlined delete
// with the library's new.
#pragma once

namespace failing_alloc {

// From now on, the n-th allocation fails (bad_alloc, or null for the nothrow
// forms); 0 lets every allocation through again.
void fail_at(long n);

} // namespace failing_alloc
