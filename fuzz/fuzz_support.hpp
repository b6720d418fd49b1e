#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "strict_json/strict_json.hpp"
#include "unicode_text/unicode_text.hpp"

// Property checks shared by the fuzz targets. A failed property aborts, so libFuzzer keeps the input.
namespace fuzz_support {

[[noreturn]] inline void fail(std::string_view property, std::string_view detail) {
	std::fprintf(stderr, "property failed: %.*s\n%.*s\n", static_cast<int>(property.size()), property.data(),
	             static_cast<int>(detail.size()), detail.data());
	std::abort();
}

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
	if (!holds) {
		fail(property, detail);
	}
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
	return {reinterpret_cast<const char*>(data), size};
}

// Written out from the table of terminal-unsafe code points, independently of the code under test.
inline bool is_unsafe_for_terminal(char32_t c) {
	struct Range {
		char32_t first;
		char32_t last;
	};
	static constexpr Range unsafe[] = {
	    {0x0000, 0x0008}, {0x000B, 0x001F}, {0x007F, 0x009F}, {0x061C, 0x061C},
	    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2069}, {0xFEFF, 0xFEFF},
	};
	for (const Range& range : unsafe) {
		if (c >= range.first && c <= range.last) {
			return true;
		}
	}
	return false;
}

// Text printed for a terminal: well-formed UTF-8 without an unsafe code point.
inline void require_terminal_safe(std::string_view printed, std::string_view what) {
	require(unicode_text::is_valid_utf8(printed), what, "output is not valid UTF-8");
	unicode_text::for_each_scalar(printed, [&](char32_t scalar, std::string_view) {
		require(!is_unsafe_for_terminal(scalar), what, printed);
	});
}

// The record as written, every member in declaration order: equal text means equal records.
template <class R>
std::string written(const R& record) {
	return strict_json::write_compact(strict_json::to_json(record));
}

// A decoded record writes back to a document that decodes to the same record.
template <class R, class Decode>
void require_record_round_trip(const R& record, Decode decode, std::string_view what) {
	const std::string text = written(record);
	auto again = decode(text);
	require(bool(again), what, "the written record does not decode: " + text);
	require(written(*again) == text, what, "the written record decodes to another: " + text);
}

}  // namespace fuzz_support
