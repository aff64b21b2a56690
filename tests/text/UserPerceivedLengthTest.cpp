/*
 * Checks that `userPerceivedLength` counts extended grapheme clusters in UTF-8 text and returns
 * `std::nullopt` for text that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "zemSdk/text/UserPerceivedLength.h"

namespace zem {
namespace {

// Concatenates `n` copies of `s`; an `n` of zero or less gives an empty string.
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(UserPerceivedLengthTest, CountsExtendedGraphemeClusters) {
  const std::string eAcute = "e\xCC\x81";  // e + combining acute accent
  const std::string family =               // man ZWJ woman ZWJ girl
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // regional indicators D, E
  const std::string thumbsUpToned = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  const std::string hangulJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // L V T: one syllable
  struct Case {
    const char* name;
    std::string text;
    std::size_t expected;
  };
  // Each expected count equals the number of repetitions, so counting code points or bytes instead
  // of clusters would overshoot. For example, 64 ZWJ families must give 64.
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", times("a", 24), 24},
      {"CR LF is one", "a\r\nb", 3},
      {"combining marks", times(eAcute, 24), 24},
      {"a mark on every letter but one", times(eAcute, 23) + "x", 24},
      {"emoji ZWJ sequences", times(family, 64), 64},
      {"flags", times(flag, 65), 65},
      {"skin tones", times(thumbsUpToned, 23), 23},
      {"Hangul jamo", times(hangulJamo, 24), 24},
      {"two-byte letters", times("\xC3\xA9", 64), 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(userPerceivedLength(c.text), c.expected) << c.name;
  }
}

TEST(UserPerceivedLengthTest, RefusesTextThatIsNotUtf8) {
  // The cases are a byte that never starts a sequence, a sequence cut off at the end, a surrogate
  // and an overlong form. Each must give `nullopt`, never a count.
  const std::string cases[] = {"\xFF", "abc\xC3", "\xED\xA0\x80" /* a surrogate */,
                               "\xC0\xAF" /* overlong */};
  for (const auto& text : cases)
    EXPECT_EQ(userPerceivedLength(text), std::nullopt);
}

}  // namespace
}  // namespace zem
