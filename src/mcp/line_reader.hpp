#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace mcp {

// Reads UTF-8 lines from a file descriptor, however long they are.
class LineReader {
public:
	explicit LineReader(int fd) : fd_(fd) {
	}

	// The next line without its line feed (the last one may lack it), or nothing at the end of
	// input. A line that is not valid UTF-8 is a failure. The view lasts until the next call.
	tl::expected<std::optional<std::string_view>, std::string> next_line();

private:
	// Appends what one read returns; false at the end of input.
	tl::expected<bool, std::string> fill();

	int fd_;
	std::string buffer_;
	std::size_t line_start_ = 0;
	bool at_end_ = false;
};

}  // namespace mcp
