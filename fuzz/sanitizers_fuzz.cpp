#include <vector>

#include "agent_memory_cli/agent_memory_cli.hpp"
#include "fuzz_support.hpp"

namespace {

std::vector<char32_t> scalars(std::string_view valid_utf8) {
	std::vector<char32_t> values;
	unicode_text::for_each_scalar(valid_utf8, [&](char32_t scalar, std::string_view) { values.push_back(scalar); });
	return values;
}

// Each code point is kept, or replaced one for one: unsafe ones by U+FFFD, and in a single line
// tab and line feed by a space.
void require_one_for_one(std::string_view input, std::string_view sanitized, bool single_line) {
	const std::string_view what = single_line ? "sanitize_single_line" : "sanitize_terminal_text";
	fuzz_support::require_terminal_safe(sanitized, what);
	const auto before = scalars(input);
	const auto after = scalars(sanitized);
	fuzz_support::require(before.size() == after.size(), what, "the number of code points changed");
	for (std::size_t i = 0; i < before.size(); ++i) {
		char32_t expected = before[i];
		if (fuzz_support::is_unsafe_for_terminal(expected)) {
			expected = U'\uFFFD';
		} else if (single_line && (expected == U'\t' || expected == U'\n')) {
			expected = U' ';
		}
		fuzz_support::require(after[i] == expected, what, sanitized);
	}
}

}  // namespace

// Text from outside on its way to a terminal; the program only ever holds valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	const std::string_view text = fuzz_support::as_text(data, size);
	if (!unicode_text::is_valid_utf8(text)) {
		return -1;
	}
	require_one_for_one(text, agent_memory_cli::sanitize_terminal_text(text), false);
	require_one_for_one(text, agent_memory_cli::sanitize_single_line(text), true);
	return 0;
}
