/*
 * Decodes and encodes UTF-8 one scalar value at a time and sorts scalars into white space, control
 * and terminal-unsafe sets. decode_scalar is the one decoder behind is_valid_utf8,
 * trim_white_space and the header's for_each_scalar, so its checks decide what counts as
 * well-formed everywhere. scalar_count and the backward step in trimming instead rely on the
 * continuation-byte test, which is only sound on text that is already valid.
 */
#include "unicode_text.hpp"

#include <algorithm>

namespace unicode_text {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx; masking the top two bits and comparing with
// 0x80 tests that, e.g. 0xA9 & 0xC0 = 0x80.
bool is_continuation(unsigned char byte) {
	return (byte & 0xC0) == 0x80;
}

}  // namespace

// Precondition: offset < text.size(), because the lead byte is read before any bounds check. The
// lead byte fixes the length and its payload bits, and each continuation shifts in six more. E.g.
// C3 A9: value starts as 0x03, becomes (0x03 << 6) | 0x29 = 0xE9, length 2.
std::optional<DecodedScalar> decode_scalar(std::string_view text, std::size_t offset) {
	auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
	const unsigned char lead = byte_at(0);
	if (lead < 0x80) {
		return DecodedScalar{lead, 1};
	}
	std::size_t length;
	char32_t value;
	char32_t minimum;
	if ((lead & 0xE0) == 0xC0) {
		length = 2, value = lead & 0x1F, minimum = 0x80;
	} else if ((lead & 0xF0) == 0xE0) {
		length = 3, value = lead & 0x0F, minimum = 0x800;
	} else if ((lead & 0xF8) == 0xF0) {
		length = 4, value = lead & 0x07, minimum = 0x10000;
	} else {
		return std::nullopt;
	}
	// A sequence cut short by the end of the text fails instead of reading past it.
	if (offset + length > text.size()) {
		return std::nullopt;
	}
	for (std::size_t i = 1; i < length; ++i) {
		if (!is_continuation(byte_at(i))) {
			return std::nullopt;
		}
		value = (value << 6) | (byte_at(i) & 0x3F);
	}
	// Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
	if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
		return std::nullopt;
	}
	return DecodedScalar{value, length};
}

// Empty text is valid because the loop never runs; any undecodable position ends the scan at once.
bool is_valid_utf8(std::string_view text) {
	std::size_t offset = 0;
	while (offset < text.size()) {
		auto decoded = decode_scalar(text, offset);
		if (!decoded) {
			return false;
		}
		offset += decoded->length;
	}
	return true;
}

// Picks the shortest form for the value's range and does no range or surrogate check. Callers pass
// scalar values such as those decode_scalar returns. E.g. U+00E9: 0xC0 | 0x03 = 0xC3, then 0x80 |
// 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t scalar) {
	if (scalar < 0x80) {
		out += static_cast<char>(scalar);
	} else if (scalar < 0x800) {
		out += static_cast<char>(0xC0 | (scalar >> 6));
		out += static_cast<char>(0x80 | (scalar & 0x3F));
	} else if (scalar < 0x10000) {
		out += static_cast<char>(0xE0 | (scalar >> 12));
		out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (scalar & 0x3F));
	} else {
		out += static_cast<char>(0xF0 | (scalar >> 18));
		out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
		out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (scalar & 0x3F));
	}
}

// Counts the bytes that are not continuations. In valid UTF-8 each scalar has exactly one such
// lead byte.
std::size_t scalar_count(std::string_view valid_utf8) {
	std::size_t count = 0;
	for (char byte : valid_utf8) {
		count += !is_continuation(static_cast<unsigned char>(byte));
	}
	return count;
}

bool is_white_space(char32_t c) {
	return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
	       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
	       c == 0x3000;
}

// Looks only at the ends: long lines with little white space around them are common.
std::string_view trim_white_space(std::string_view valid_utf8) {
	std::size_t begin = 0;
	// Forward scan: stops at the first scalar that is not white space, or at bytes that do not
	// decode.
	while (begin < valid_utf8.size()) {
		auto decoded = decode_scalar(valid_utf8, begin);
		if (!decoded || !is_white_space(decoded->value)) {
			break;
		}
		begin += decoded->length;
	}
	std::size_t end = valid_utf8.size();
	// Backward scan: steps back over continuation bytes to the last scalar's lead byte, never
	// below begin, then decodes it forward.
	while (end > begin) {
		std::size_t start = end - 1;
		while (start > begin && is_continuation(static_cast<unsigned char>(valid_utf8[start]))) {
			--start;
		}
		auto decoded = decode_scalar(valid_utf8, start);
		if (!decoded || !is_white_space(decoded->value)) {
			break;
		}
		end = start;
	}
	return valid_utf8.substr(begin, end - begin);
}

bool is_control(char32_t c) {
	return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool contains_control(std::string_view valid_utf8) {
	// Visits every scalar even after a match; once set, found stays true.
	bool found = false;
	for_each_scalar(valid_utf8, [&](char32_t scalar, std::string_view) { found = found || is_control(scalar); });
	return found;
}

bool is_terminal_unsafe(char32_t c) {
	// Unlike is_control, TAB (0x09) and LF (0x0A) are allowed, while bidirectional and zero-width
	// format characters are added.
	return (c <= 0x08) || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
	       (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
	       c == 0xFEFF;
}

}  // namespace unicode_text
