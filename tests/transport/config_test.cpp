/*
 * Checks config::data_dir against the environment. A set QUILLMARSH_DATA_DIR comes back unchanged.
 * An unset one, or one of the listed raw byte strings, falls back to HOME joined with .quillmarsh,
 * and an empty or unset HOME falls back to the user database. ScopedEnv saves a variable's prior
 * value, applies a new one and restores the old one on destruction, so scopes unwind in reverse
 * order and each case leaves the environment as it found it.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace {

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
public:
	// An unset variable leaves old_ empty, so the destructor unsets it again rather than setting
	// it to an empty string.
	ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
		if (const char* old = std::getenv(name)) {
			old_ = old;
		}
		apply(value);
	}
	~ScopedEnv() {
		apply(old_);
	}
	ScopedEnv(const ScopedEnv&) = delete;
	ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
	void apply(const std::optional<std::string>& value) {
		if (value) {
			::setenv(name_, value->c_str(), 1);
		} else {
			::unsetenv(name_);
		}
	}

	const char* name_;
	std::optional<std::string> old_;
};

std::string user_database_home() {
	const passwd* entry = ::getpwuid(::getuid());
	// Empty when the lookup finds no entry or the entry has no home directory; the fallback test
	// asserts it is not empty.
	return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(DataDir, TakesTheVariableAsGivenWhenItIsUtf8) {
	const ScopedEnv home("HOME", "/home/someone");
	struct Case {
		std::optional<std::string> variable;
		std::string expected;
	};
	const std::vector<Case> cases = {
	    {"/srv/quill data", "/srv/quill data"},
	    {"", ""},
	    {"  spaced  ", "  spaced  "},
	    {"relative/dir", "relative/dir"},
	    {"caf\u00e9", "caf\u00e9"},
	    {"/no/such/dir/", "/no/such/dir/"},
	    {std::nullopt, "/home/someone/.quillmarsh"},
	    {std::string("bad\xff\xfe"), "/home/someone/.quillmarsh"},
	    {std::string("\xc3"), "/home/someone/.quillmarsh"},
	    {std::string("\xed\xa0\x80"), "/home/someone/.quillmarsh"},
	};
	for (const auto& c : cases) {
		const ScopedEnv variable("QUILLMARSH_DATA_DIR", c.variable);
		EXPECT_EQ(config::data_dir().string(), c.expected) << testing::PrintToString(c.variable);
	}
}

TEST(DataDir, FallsBackToTheUserDatabaseWithoutAUsableHome) {
	const std::string recorded = user_database_home();
	ASSERT_FALSE(recorded.empty());
	const ScopedEnv variable("QUILLMARSH_DATA_DIR", std::nullopt);
	for (const auto& home : std::vector<std::optional<std::string>>{"", std::nullopt}) {
		const ScopedEnv scoped_home("HOME", home);
		EXPECT_EQ(config::data_dir(), std::filesystem::path(recorded) / ".quillmarsh")
		    << testing::PrintToString(home);
	}
}

TEST(DataDir, IsReadAfreshAtEveryCall) {
	const ScopedEnv first("QUILLMARSH_DATA_DIR", "/first");
	EXPECT_EQ(config::data_dir(), "/first");
	// On exit second restores /first before first restores the original value.
	const ScopedEnv second("QUILLMARSH_DATA_DIR", "/second");
	EXPECT_EQ(config::data_dir(), "/second");
}

}  // namespace
