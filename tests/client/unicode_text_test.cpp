/*
 * Tests the UTF-8 helpers that check validity, trim white space at both ends, count code points
 * and classify control and terminal-unsafe characters.
 */
#include <gtest/gtest.h>

#include "unicode_text/unicode_text.hpp"

namespace {

using namespace unicode_text;

TEST(Utf8Validity, RefusesMalformedSequences) {
	struct Case {
		std::string bytes;
		bool valid;
	};
	// The last two cases are a three-byte sequence cut short and a continuation byte with no lead
	// byte.
	const std::vector<Case> cases = {
	    {"", true},
	    {"plain", true},
	    {"\u00e9\u20ac\U0001F600", true},
	    {"\xff", false},
	    {"\xc3", false},                // cut short
	    {"\xc0\xaf", false},            // overlong
	    {"\xe0\x80\xaf", false},        // overlong
	    {"\xed\xa0\x80", false},        // surrogate
	    {"\xf4\x90\x80\x80", false},    // past U+10FFFF
	    {"\xe2\x82", false},
	    {"a\x80", false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
	}
}

TEST(WhiteSpaceTrimming, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
	// Every listed white-space character is trimmed, including NEL, no-break space and ideographic
	// space, while the space between a and b stays.
	EXPECT_EQ(trim_white_space(" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000a b\u3000 "),
	          "a b");
	EXPECT_EQ(trim_white_space("\u200ba\u200b"), "\u200ba\u200b");  // zero-width space is not white space
	EXPECT_EQ(trim_white_space("   "), "");
	EXPECT_EQ(trim_white_space(""), "");
}

TEST(ScalarCounting, CountsCharactersNotBytes) {
	// é, € and the emoji take 2, 3 and 4 bytes, so these ten bytes count as 4 characters.
	EXPECT_EQ(scalar_count("\u00e9\u20ac\U0001F600a"), 4u);
	EXPECT_EQ(scalar_count(""), 0u);
}

TEST(CharacterClasses, ControlAndTerminalUnsafeRanges) {
	// C0 controls, DEL and C1 controls up to U+009F count as control; no-break space, zero-width
	// space and U+202E do not.
	for (char32_t c : {U'\0', U'\x1f', U'\x7f', U'\x85', U'\x9f'}) {
		EXPECT_TRUE(is_control(c)) << static_cast<unsigned>(c);
	}
	for (char32_t c : {U' ', U'\xa0', U'\u200b', U'\u202e'}) {
		EXPECT_FALSE(is_control(c)) << static_cast<unsigned>(c);
	}
	// Unsafe covers the controls tested here and invisible format and direction characters such as
	// U+061C, U+200B, U+200F, U+202A, U+202E, U+2060, U+2069 and U+FEFF.
	for (char32_t c : {U'\0', U'\x08', U'\x0b', U'\r', U'\x1b', U'\x7f', U'\x9f', U'\u061c', U'\u200b', U'\u200f',
	                   U'\u202a', U'\u202e', U'\u2060', U'\u2069', U'\ufeff'}) {
		EXPECT_TRUE(is_terminal_unsafe(c)) << static_cast<unsigned>(c);
	}
	// Tab and newline are the controls left safe, and U+2028, U+2029 and U+206A stay safe although
	// they sit near the unsafe characters above.
	for (char32_t c : {U'\t', U'\n', U' ', U'\xa0', U'\u2010', U'\u2028', U'\u2029', U'\u206a', U'\u00e9'}) {
		EXPECT_FALSE(is_terminal_unsafe(c)) << static_cast<unsigned>(c);
	}
}

}  // namespace
