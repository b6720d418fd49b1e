#include "posix_io.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace posix_io {

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
	while (!bytes.empty()) {
		ssize_t written = ::write(fd, bytes.data(), bytes.size());
		if (written < 0 && errno == EINTR) {
			continue;
		}
		if (written < 0) {
			return tl::unexpected(std::string(std::strerror(errno)));
		}
		if (written == 0) {
			return tl::unexpected(std::string("write took no byte"));
		}
		bytes.remove_prefix(static_cast<std::size_t>(written));
	}
	return {};
}

tl::expected<std::string, std::string> read_up_to(int fd, std::size_t limit, std::size_t expected_size) {
	std::string buffer;
	buffer.reserve(std::min(expected_size, limit));
	char chunk[16384];
	while (buffer.size() < limit) {
		ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, limit - buffer.size()));
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got < 0) {
			return tl::unexpected(std::string(std::strerror(errno)));
		}
		if (got == 0) {
			break;
		}
		buffer.append(chunk, static_cast<std::size_t>(got));
	}
	return buffer;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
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
