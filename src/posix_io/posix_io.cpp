/*
 * Wraps read, write and poll so that interrupted calls are made again and failures come back as
 * strerror text. After each failed call, retry_after decides whether to try again. When the
 * descriptor would block and the caller chose Wait, it first waits in poll. write_all and
 * read_some are built on it, and read_up_to loops over read_some. UniqueFd closes the descriptor
 * it holds.
 */
#include "posix_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace posix_io {

namespace {

// Must run right after the failing call, before anything else can change errno.
std::string system_error() {
	return std::strerror(errno);
}

// After a call that failed with `errno`: true when it should simply be made again.
bool retry_after(int fd, short direction, WouldBlock would_block) {
	// An interrupted call is retried whatever would_block says.
	if (errno == EINTR) {
		return true;
	}
	if ((errno != EAGAIN && errno != EWOULDBLOCK) || would_block == WouldBlock::Fail) {
		return false;
	}
	// Any readiness, a hang-up or an error included, is for the next call to report.
	pollfd pending{fd, direction, 0};
	// A timeout of -1 waits with no end, and an interrupted poll polls again. Any other poll
	// failure returns false, so the caller then reports poll's errno.
	while (::poll(&pending, 1, -1) < 0) {
		if (errno != EINTR) {
			return false;
		}
	}
	return true;
}

}  // namespace

tl::expected<void, std::string> write_all(int fd, std::string_view bytes, WouldBlock would_block) {
	while (!bytes.empty()) {
		ssize_t written = ::write(fd, bytes.data(), bytes.size());
		// A retried write sends the same remaining bytes again.
		if (written < 0 && retry_after(fd, POLLOUT, would_block)) {
			continue;
		}
		if (written < 0) {
			return tl::unexpected(system_error());
		}
		// A write that takes zero bytes of a non-empty rest fails here instead of looping forever.
		if (written == 0) {
			return tl::unexpected(std::string("write took no byte"));
		}
		bytes.remove_prefix(static_cast<std::size_t>(written));
	}
	return {};
}

tl::expected<std::size_t, std::string> read_some(int fd, char* buffer, std::size_t size, WouldBlock would_block) {
	for (;;) {
		ssize_t got = ::read(fd, buffer, size);
		if (got >= 0) {
			return static_cast<std::size_t>(got);
		}
		if (!retry_after(fd, POLLIN, would_block)) {
			return tl::unexpected(system_error());
		}
	}
}

tl::expected<std::string, std::string> read_up_to(int fd, std::size_t limit, WouldBlock would_block,
                                                  std::size_t expected_size) {
	std::string buffer;
	// The reservation never exceeds limit, however large expected_size is.
	buffer.reserve(std::min(expected_size, limit));
	char chunk[16384];
	while (buffer.size() < limit) {
		// Each read stops at the chunk size and never past limit; with limit 20000 and full reads,
		// the first takes 16384 and the second at most 3616.
		auto got = read_some(fd, chunk, std::min(sizeof chunk, limit - buffer.size()), would_block);
		if (!got) {
			return tl::unexpected(got.error());
		}
		if (*got == 0) {
			break;
		}
		buffer.append(chunk, *got);
	}
	return buffer;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
	// The self-move guard matters because closing first and then releasing the same object would
	// lose the descriptor.
	if (this != &other) {
		if (fd_ >= 0) {
			::close(fd_);
		}
		fd_ = other.release();
	}
	return *this;
}

UniqueFd::~UniqueFd() {
	if (fd_ >= 0) {
		::close(fd_);
	}
}

}  // namespace posix_io
