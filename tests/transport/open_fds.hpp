#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace transport_test {

// Descriptors open in this process, to show that nothing was left open on some path.
inline std::size_t open_fd_count() {
	return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
	                                              std::filesystem::directory_iterator()));
}

}  // namespace transport_test
