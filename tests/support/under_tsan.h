// Whether this runner is built with ThreadSanitizer (g++ and clang say so
// differently). Cases use it to leave out of that tree only work that starts
// no threads and that the other trees run in the same case.
#pragma once

namespace kxtest {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool under_tsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool under_tsan = true;
#else
inline constexpr bool under_tsan = false;
#endif
#else
inline constexpr bool under_tsan = false;
#endif

}  // namespace kxtest
