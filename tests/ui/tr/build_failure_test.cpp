// The first lookup builds the rows of every language. This runner links an
// allocator that fails on request, so that the build can be made to run out
// of memory at each of its allocations in turn: every such build must throw
// to the caller and leave nothing behind (the sanitizer tree checks for
// leaks), and the next lookup must build again, until one finishes with the
// real texts.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "failing_alloc.h"
#include "ui/tr/tr.h"

namespace {

TEST(TrBuildFailure, EveryFailedBuildThrowsAndTheNextLookupBuildsAgain) {
  constexpr tr::lang KOREAN = 1;
  int failures = 0;
  const char* korean = nullptr;
  for (long n = 1; !korean; ++n) {
    ASSERT_LT(n, 100000) << "the build never finished";
    failing_alloc::fail_at(n);
    try {
      korean = tr::get(tr::ON, KOREAN);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    failing_alloc::fail_at(0);
  }
  // The build makes at least the rows themselves and one list per language;
  // each of those allocations failed once before a build went through.
  EXPECT_GE(failures, 15);
  EXPECT_STREQ(korean, "켜기");
  EXPECT_STREQ(tr::get(tr::ON, tr::ENGLISH), "On");
  EXPECT_STREQ(tr::get(tr::ON, tr::PSEUDO), "[Öñ ]");
  EXPECT_STREQ(tr::get(tr::OFF, KOREAN), "끄기");

  // Built: lookups allocate nothing, so a failing allocator cannot reach them.
  failing_alloc::fail_at(1);
  const char* again = tr::get(tr::ON, KOREAN);
  failing_alloc::fail_at(0);
  EXPECT_EQ(again, korean);
}

} // namespace
