#include "mcp/line_reader.hpp"

#include <algorithm>

#include "posix_io/posix_io.hpp"
#include "unicode_text/unicode_text.hpp"

namespace mcp {

namespace {

constexpr std::size_t read_chunk_bytes = 65536;

}  // namespace

tl::expected<bool, std::string> LineReader::fill() {
	// Drop the lines already handed out before growing the buffer.
	buffer_.erase(0, line_start_);
	line_start_ = 0;
	const std::size_t held = buffer_.size();
	buffer_.resize(held + read_chunk_bytes);
	// An idle standard input handed over non-blocking is waited on like a blocking one.
	auto got = posix_io::read_some(fd_, buffer_.data() + held, read_chunk_bytes, posix_io::WouldBlock::Wait);
	buffer_.resize(held + got.value_or(0));
	if (!got) {
		return tl::unexpected(got.error());
	}
	return *got > 0;
}

tl::expected<std::optional<std::string_view>, std::string> LineReader::next_line() {
	std::size_t end = buffer_.find('\n', line_start_);
	while (end == std::string::npos && !at_end_) {
		// Only the new bytes need a search: fill() moves the line to the front.
		const std::size_t scanned = buffer_.size() - line_start_;
		auto more = fill();
		if (!more) {
			return tl::unexpected(more.error());
		}
		at_end_ = !*more;
		end = buffer_.find('\n', line_start_ + scanned);
	}
	if (end == std::string::npos) {
		if (line_start_ == buffer_.size()) {
			return std::nullopt;
		}
		end = buffer_.size();
	}
	std::string_view line(buffer_.data() + line_start_, end - line_start_);
	line_start_ = std::min(end + 1, buffer_.size());
	if (!unicode_text::is_valid_utf8(line)) {
		return tl::unexpected(std::string("input line is not valid UTF-8"));
	}
	return line;
}

}  // namespace mcp
