#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// File-descriptor I/O that retries interrupted calls and reports failures as values.
namespace posix_io {

// What a read or write that would block means for the descriptor at hand.
enum class WouldBlock : std::uint8_t {
	Fail,  // a socket's own read or write timeout ran out
	Wait,  // a standard stream that may have been handed over non-blocking: poll until it is ready
};

// Writes every byte; a write that takes nothing is a failure.
tl::expected<void, std::string> write_all(int fd, std::string_view bytes, WouldBlock would_block);

// What one read returns: at most `size` bytes, 0 only at the end of the stream.
tl::expected<std::size_t, std::string> read_some(int fd, char* buffer, std::size_t size, WouldBlock would_block);

// Reads until end of stream, stopping once `limit` bytes are held (so a caller sees that more
// than `limit - 1` arrived without reading further). `expected_size` only sizes the buffer.
tl::expected<std::string, std::string> read_up_to(int fd, std::size_t limit, WouldBlock would_block,
                                                  std::size_t expected_size = 0);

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
