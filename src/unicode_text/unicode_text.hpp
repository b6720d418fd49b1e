#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 and Unicode character rules shared by validation, the MCP reader and terminal output.
namespace unicode_text {

struct DecodedScalar {
	char32_t value;
	std::size_t length;  // bytes taken from the input
};

// The scalar value starting at `offset`, or nothing when the bytes there are not well-formed UTF-8.
std::optional<DecodedScalar> decode_scalar(std::string_view text, std::size_t offset);

bool is_valid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t scalar);

// Calls `visit(scalar, bytes)` for each scalar value of valid UTF-8 text.
template <class Visitor>
void for_each_scalar(std::string_view valid_utf8, Visitor&& visit) {
	std::size_t offset = 0;
	while (offset < valid_utf8.size()) {
		auto decoded = decode_scalar(valid_utf8, offset);
		std::size_t length = decoded ? decoded->length : 1;
		visit(decoded ? decoded->value : U'\uFFFD', valid_utf8.substr(offset, length));
		offset += length;
	}
}

std::size_t scalar_count(std::string_view valid_utf8);

// The Unicode White_Space property.
bool is_white_space(char32_t scalar);
std::string_view trim_white_space(std::string_view valid_utf8);

// General category Cc: U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t scalar);
bool contains_control(std::string_view valid_utf8);

// Code points that can move the cursor, hide text or reorder it on a terminal.
bool is_terminal_unsafe(char32_t scalar);

}  // namespace unicode_text
