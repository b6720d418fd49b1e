/*
 * Resolves the data directory from QUILLMARSH_DATA_DIR, else from the home directory. The home
 * directory comes from a non-empty HOME, else from the user database entry for the real user id.
 */
#include "config/config.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "unicode_text/unicode_text.hpp"

namespace config {

namespace {

std::optional<std::string> home_from_user_database() {
	long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
	// sysconf returns -1 when it has no suggestion, and 16384 bytes is then used instead.
	std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
	passwd entry{};
	passwd* found = nullptr;
	// The buffer doubles for as long as the entry does not fit. Any other error, or a missing
	// entry, leaves found null.
	while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
		buffer.resize(buffer.size() * 2);
	}
	if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
		return std::nullopt;
	}
	return std::string(found->pw_dir);
}

std::optional<std::string> home_dir() {
	if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
		return std::string(home);
	}
	return home_from_user_database();
}

}  // namespace

std::filesystem::path data_dir() {
	if (const char* configured = std::getenv("QUILLMARSH_DATA_DIR");
	    configured != nullptr && unicode_text::is_valid_utf8(configured)) {
		return std::filesystem::path(configured);
	}
	if (auto home = home_dir()) {
		return std::filesystem::path(*home) / ".quillmarsh";
	}
	return std::filesystem::path(".quillmarsh");
}

}  // namespace config
