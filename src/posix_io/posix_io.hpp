#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// Blocking file-descriptor I/O that retries interrupted calls and reports failures as values.
namespace posix_io {

// Writes every byte; a write that takes nothing is a failure.
tl::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Reads until end of stream, stopping once `limit` bytes are held (so a caller sees that more
// than `limit - 1` arrived without reading further). `expected_size` only sizes the buffer.
tl::expected<std::string, std::string> read_up_to(int fd, std::size_t limit, std::size_t expected_size = 0);

// Closes on scope exit; the descriptor is released once.
class UniqueFd {
public:
	explicit UniqueFd(int fd = -1) : fd_(fd) {
	}
	UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {
	}
	UniqueFd& operator=(UniqueFd&& other) noexcept;
	UniqueFd(const UniqueFd&) = delete;
	UniqueFd& operator=(const UniqueFd&) = delete;
	~UniqueFd();

	int get() const {
		return fd_;
	}
	int release() {
		int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_;
};

}  // namespace posix_io
