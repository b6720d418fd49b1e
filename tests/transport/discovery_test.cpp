/*
 * Tests read_discovery and validate_discovery, which turn the discovery file under a data
 * directory into an AgentMemoryDiscovery or one of the error texts listed below. endpoint builds
 * the valid default document with members replaced, added or dropped as raw JSON. outcome renders
 * a result as "port N" or as the error text, so each case compares one string. The DiscoveryFile
 * fixture works in a fresh temporary directory, and TearDown fails the test if the open descriptor
 * count differs from the count taken when the fixture was built. Cases cover where the file may
 * live, its type, size, mode and owner, strict decoding, the order of validation failures, and a
 * file swapped while it is read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent_memory_transport/agent_memory_transport.hpp"
#include "open_fds.hpp"
#include "support/fake_owner.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using agent_memory_transport::read_discovery;
using test_support::discovery_path;
using test_support::write_discovery_file;

constexpr std::string_view token = test_support::default_owner_token;
// Expected error texts; accepted is what outcome gives for the default document's port 4242.
constexpr std::string_view unavailable = "agent-memory app unavailable";
constexpr std::string_view invalid_endpoint = "invalid agent-memory endpoint";
constexpr std::string_view invalid_permissions = "invalid agent-memory endpoint permissions";
constexpr std::string_view unsupported_version = "unsupported agent-memory transport version";
constexpr std::string_view invalid_credential = "invalid agent-memory endpoint credential";
constexpr std::string_view accepted = "port 4242";

struct Member {
	std::string name;
	std::optional<std::string> raw;  // nullopt leaves the member out
};

// The endpoint document with members replaced by raw JSON text, added, or left out.
std::string endpoint(const std::vector<Member>& overrides = {}) {
	// Member order here is the order written. An override of an existing name keeps its place, a
	// new name is appended at the end, and an override with nullopt drops the member.
	std::vector<Member> members = {{"protocol_version", "1"},
	                               {"host", "\"127.0.0.1\""},
	                               {"port", "4242"},
	                               {"process_id", "77"},
	                               {"token", "\"" + std::string(token) + "\""}};
	for (const auto& change : overrides) {
		auto same = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == change.name; });
		if (same == members.end()) {
			members.push_back(change);
		} else {
			same->raw = change.raw;
		}
	}
	std::string text = "{";
	for (const auto& member : members) {
		if (member.raw) {
			// A comma goes before every written member except the first, judged by whether
			// anything follows the opening brace, so dropped members leave no stray comma.
			text += (text.size() > 1 ? "," : "") + ("\"" + member.name + "\":") + *member.raw;
		}
	}
	return text + "}";
}

// Pads with trailing spaces to exactly size bytes, or truncates if text is longer; the size cases
// rely on trailing white space being legal.
std::string padded(std::string text, std::size_t size) {
	text.resize(size, ' ');
	return text;
}

std::string outcome(const tl::expected<AgentMemoryDiscovery, std::string>& result) {
	return result ? "port " + std::to_string(result->port) : result.error();
}

// Whether this process may open a file that grants it no permission (privileged users may).
bool overrides_file_permissions(const fs::path& dir) {
	const fs::path probe = dir / "probe";
	// The probe is created with no permission bits at all, so the read-only open below succeeds
	// only if this process is exempt from permission checks.
	int created = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0000);
	::close(created);
	int opened = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
	const bool overrides = opened >= 0;
	::close(opened);
	::unlink(probe.c_str());
	return overrides;
}

class DiscoveryFile : public testing::Test {
protected:
	void TearDown() override {
		EXPECT_EQ(transport_test::open_fd_count(), fds_before_) << "a descriptor was left open";
	}

	void write(std::string_view bytes, mode_t mode = 0600) {
		auto written = write_discovery_file(dir_.path(), bytes, mode);
		ASSERT_TRUE(written) << written.error();
	}

	std::string read() {
		return outcome(read_discovery(dir_.path()));
	}

	test_support::TempDir dir_;
	// Counted when the fixture is constructed, before the test body runs, so TearDown sees any
	// descriptor a read left open.
	std::size_t fds_before_ = transport_test::open_fd_count();
};

// 65535 and 4294967295 are the largest port and process id the cases accept, so decoding must hold
// them without loss.
TEST_F(DiscoveryFile, DecodesEveryMember) {
	write(endpoint({{"port", "65535"}, {"process_id", "4294967295"}}));
	auto discovery = read_discovery(dir_.path());
	ASSERT_TRUE(discovery) << discovery.error();
	EXPECT_EQ(discovery->protocol_version, 1u);
	EXPECT_EQ(discovery->host, "127.0.0.1");
	EXPECT_EQ(discovery->port, 65535);
	EXPECT_EQ(discovery->process_id, 4294967295u);
	EXPECT_EQ(discovery->token, token);
}

TEST_F(DiscoveryFile, MustBeTheUsersOwnPrivateRegularFile) {
	const fs::path path = discovery_path(dir_.path());
	const fs::path elsewhere = dir_.path() / "elsewhere.json";
	// Writes a valid owner-only file outside the discovery path, used as a symbolic link target.
	const auto valid_file_elsewhere = [&] {
		std::ofstream(elsewhere) << endpoint();
		fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
	};
	struct Case {
		const char* name;
		std::function<void()> prepare;
		std::string_view expected;
	};
	// A missing directory, a missing file or an agent-memory path that is a plain file all count
	// as unavailable. Anything present at the discovery path that is not a regular file is an
	// invalid endpoint, even a link to a valid file. The size cases put the limit at 4096 bytes,
	// white space included.
	const std::vector<Case> cases = {
	    {"no agent-memory directory", [] {}, unavailable},
	    {"no discovery file", [&] { fs::create_directory(path.parent_path()); }, unavailable},
	    {"agent-memory is a file", [&] { std::ofstream(path.parent_path()) << "x"; }, unavailable},
	    {"symbolic link to a valid private file",
	     [&] {
		     valid_file_elsewhere();
		     fs::create_directory(path.parent_path());
		     fs::create_symlink(elsewhere, path);
	     },
	     invalid_endpoint},
	    {"dangling symbolic link",
	     [&] {
		     fs::create_directory(path.parent_path());
		     fs::create_symlink(dir_.path() / "nowhere", path);
	     },
	     invalid_endpoint},
	    {"directory", [&] { fs::create_directories(path); }, invalid_endpoint},
	    {"named pipe",
	     [&] {
		     fs::create_directory(path.parent_path());
		     ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
	     },
	     invalid_endpoint},
	    {"empty file", [&] { write(""); }, invalid_endpoint},
	    {"4096 bytes", [&] { write(padded(endpoint(), 4096)); }, accepted},
	    {"4096 bytes ending in a line feed", [&] { write(padded(endpoint(), 4095) + "\n"); }, accepted},
	    {"4097 bytes", [&] { write(padded(endpoint(), 4097)); }, invalid_endpoint},
	    {"a megabyte", [&] { write(padded(endpoint(), 1 << 20)); }, invalid_endpoint},
	};
	for (const auto& c : cases) {
		// Each case starts from no agent-memory directory and no link target, since the previous
		// case may have left a file, link, pipe or directory behind.
		fs::remove_all(path.parent_path());
		fs::remove(elsewhere);
		c.prepare();
		EXPECT_EQ(read(), c.expected) << c.name;
	}
}

TEST_F(DiscoveryFile, RefusesGroupAndOtherBitsOnly) {
	// A file with no owner read bit cannot be opened unless this process ignores permissions, in
	// which case it decodes normally.
	const std::string_view unreadable = overrides_file_permissions(dir_.path()) ? accepted : unavailable;
	// Only group and other bits are refused. Owner bits and the set-user-id, set-group-id and
	// sticky bits are ignored, so 0700 and 04600 pass while 0601 fails.
	const std::vector<std::pair<mode_t, std::string_view>> cases = {
	    {0600, accepted},
	    {0400, accepted},
	    {0700, accepted},
	    {0200, unreadable},
	    {0000, unreadable},
	    {04600, accepted},
	    {02600, accepted},
	    {01600, accepted},
	    {0640, invalid_permissions},
	    {0604, invalid_permissions},
	    {0620, invalid_permissions},
	    {0602, invalid_permissions},
	    {0610, invalid_permissions},
	    {0601, invalid_permissions},
	    {0644, invalid_permissions},
	    {0777, invalid_permissions},
	};
	for (const auto& [mode, expected] : cases) {
		write(endpoint(), mode);
		EXPECT_EQ(read(), expected) << std::oct << mode;
	}
}

TEST_F(DiscoveryFile, MustBelongToTheEffectiveUser) {
	write(endpoint());
	if (::geteuid() != 0) {
		GTEST_SKIP() << "giving the file to another user needs privilege";
	}
	// Gives the file to a different user and group id, so its mode stays valid and only ownership
	// fails.
	ASSERT_EQ(::chown(discovery_path(dir_.path()).c_str(), 65534, 65534), 0);
	EXPECT_EQ(read(), invalid_permissions);
}

TEST_F(DiscoveryFile, MayBeReachedThroughLinkedDirectories) {
	const fs::path real = dir_.path() / "real";
	// The file lives only under real. It is reached through two kinds of link: one to the whole
	// data directory, and one in place of the agent-memory directory.
	fs::create_directories(real / "agent-memory");
	ASSERT_TRUE(write_discovery_file(real, endpoint()));

	fs::create_directory_symlink(real, dir_.path() / "linked-data");
	EXPECT_EQ(outcome(read_discovery(dir_.path() / "linked-data")), accepted);

	fs::create_directory(dir_.path() / "other");
	fs::create_directory_symlink(real / "agent-memory", dir_.path() / "other" / "agent-memory");
	EXPECT_EQ(outcome(read_discovery(dir_.path() / "other")), accepted);

	// Nothing has been written directly under dir_ yet, so a trailing slash yields unavailable;
	// once the file exists, the same path with a slash is accepted.
	EXPECT_EQ(outcome(read_discovery(dir_.path().string() + "/")), unavailable);
	write(endpoint());
	EXPECT_EQ(outcome(read_discovery(dir_.path().string() + "/")), accepted);
}

TEST_F(DiscoveryFile, AnEmptyDataDirectoryMeansTheWorkingDirectory) {
	write(endpoint());
	const fs::path before = fs::current_path();
	fs::current_path(dir_.path());
	// The result is kept so the working directory is restored before the expectation runs.
	const std::string result = outcome(read_discovery(""));
	fs::current_path(before);
	EXPECT_EQ(result, accepted);
}

TEST_F(DiscoveryFile, DecodesStrictly) {
	// The default token quoted as a JSON string, for documents built by hand.
	const std::string hex_token = "\"" + std::string(token) + "\"";
	struct Case {
		const char* name;
		std::string bytes;
		std::string_view expected;
	};
	// The file may be an object in any member order, or a five-element array in the fixed order
	// version, host, port, process id, token. Only JSON's own white space is allowed. A type or
	// range mismatch is an invalid endpoint, while a well-typed but wrong version or token gets
	// its own error. For example, 4294967296 does not fit as a version and is an invalid endpoint,
	// but 4294967295 fits and is an unsupported version.
	const std::vector<Case> cases = {
	    {"members in another order",
	     "{\"token\":" + hex_token + ",\"port\":4242,\"process_id\":77,\"host\":\"127.0.0.1\",\"protocol_version\":1}",
	     accepted},
	    {"white space everywhere", " \t\r\n{ \"protocol_version\" : 1 ,\n\"host\":\"127.0.0.1\",\"port\":4242,"
	                               "\"process_id\":77,\"token\":" + hex_token + "\t}\r\n ",
	     accepted},
	    {"array form", "[1,\"127.0.0.1\",4242,77," + hex_token + "]", accepted},
	    {"array of four", "[1,\"127.0.0.1\",4242,77]", invalid_endpoint},
	    {"array of six", "[1,\"127.0.0.1\",4242,77," + hex_token + ",0]", invalid_endpoint},
	    {"array out of order", "[1,4242,\"127.0.0.1\",77," + hex_token + "]", invalid_endpoint},
	    {"escaped member name and host", endpoint({{"port", std::nullopt}, {"p\\u006frt", "4242"},
	                                               {"host", "\"127\\u002e0.0.1\""}}),
	     accepted},
	    {"extra member", endpoint({{"pid", "77"}}), invalid_endpoint},
	    {"extra null member", endpoint({{"comment", "null"}}), invalid_endpoint},
	    {"repeated member", endpoint().substr(0, endpoint().size() - 1) + ",\"port\":4242}", invalid_endpoint},
	    {"missing member", endpoint({{"process_id", std::nullopt}}), invalid_endpoint},
	    {"null member", endpoint({{"process_id", "null"}}), invalid_endpoint},
	    {"version 1.0", endpoint({{"protocol_version", "1.0"}}), invalid_endpoint},
	    {"version 1e0", endpoint({{"protocol_version", "1e0"}}), invalid_endpoint},
	    {"version as text", endpoint({{"protocol_version", "\"1\""}}), invalid_endpoint},
	    {"version 2^32", endpoint({{"protocol_version", "4294967296"}}), invalid_endpoint},
	    {"version 2^32-1", endpoint({{"protocol_version", "4294967295"}}), unsupported_version},
	    {"version 2", endpoint({{"protocol_version", "2"}}), unsupported_version},
	    {"version 0", endpoint({{"protocol_version", "0"}}), unsupported_version},
	    {"port 65535", endpoint({{"port", "65535"}}), "port 65535"},
	    {"port 70000", endpoint({{"port", "70000"}}), invalid_endpoint},
	    {"port 65536", endpoint({{"port", "65536"}}), invalid_endpoint},
	    {"port -1", endpoint({{"port", "-1"}}), invalid_endpoint},
	    {"port -0", endpoint({{"port", "-0"}}), invalid_endpoint},
	    {"port 1.0", endpoint({{"port", "1.0"}}), invalid_endpoint},
	    {"port 0", endpoint({{"port", "0"}}), invalid_endpoint},
	    {"port 042", endpoint({{"port", "042"}}), invalid_endpoint},
	    {"process id 0", endpoint({{"process_id", "0"}}), invalid_endpoint},
	    {"process id 2^32", endpoint({{"process_id", "4294967296"}}), invalid_endpoint},
	    {"host name", endpoint({{"host", "\"localhost\""}}), invalid_endpoint},
	    {"host with a trailing space", endpoint({{"host", "\"127.0.0.1 \""}}), invalid_endpoint},
	    {"IPv6 loopback", endpoint({{"host", "\"::1\""}}), invalid_endpoint},
	    {"token of 63 digits", endpoint({{"token", "\"" + std::string(token.substr(1)) + "\""}}), invalid_credential},
	    {"token of 65 digits", endpoint({{"token", "\"0" + std::string(token) + "\""}}), invalid_credential},
	    {"token with a g", endpoint({{"token", "\"g" + std::string(token.substr(1)) + "\""}}), invalid_credential},
	    {"token as a number", endpoint({{"token", "5"}}), invalid_endpoint},
	    {"upper-case token", endpoint({{"token", "\"" + std::string(64, 'F') + "\""}}), accepted},
	    {"mixed-case token", endpoint({{"token", "\"aBcDeF0123456789" + std::string(48, 'c') + "\""}}), accepted},
	    {"trailing line feed", endpoint() + "\n", accepted},
	    {"second document", endpoint() + endpoint(), invalid_endpoint},
	    {"trailing comma", endpoint() + ",", invalid_endpoint},
	    {"trailing NUL", endpoint() + std::string(1, '\0'), invalid_endpoint},
	    {"byte-order mark", "\xEF\xBB\xBF" + endpoint(), invalid_endpoint},
	    {"form feed around the document", "\f" + endpoint(), invalid_endpoint},
	    // A token that fails to decode must not reach the credential check.
	    {"raw tab in a string", endpoint({{"token", "\"\t" + std::string(token.substr(1)) + "\""}}), invalid_endpoint},
	    {"bad escape", endpoint({{"token", "\"\\x" + std::string(token.substr(2)) + "\""}}), invalid_endpoint},
	    {"invalid UTF-8", endpoint({{"token", "\"\xff" + std::string(token.substr(1)) + "\""}}), invalid_endpoint},
	    {"escaped token", endpoint({{"token", "\"\\u0035" + std::string(token.substr(1)) + "\""}}), accepted},
	    {"cut short", endpoint().substr(0, 40), invalid_endpoint},
	    {"null", "null", invalid_endpoint},
	    {"number", "1", invalid_endpoint},
	    {"text", "\"127.0.0.1\"", invalid_endpoint},
	    {"white space only", " \n", invalid_endpoint},
	};
	for (const auto& c : cases) {
		write(c.bytes);
		EXPECT_EQ(read(), c.expected) << c.name;
	}
}

TEST(ValidateDiscovery, ReportsTheFirstFailureInItsOrder) {
	// A valid discovery; each case breaks one or two fields of a copy of it.
	const AgentMemoryDiscovery valid{1, "127.0.0.1", 4242, 77, std::string(token)};
	struct Case {
		const char* name;
		std::function<void(AgentMemoryDiscovery&)> change;
		std::string_view expected;
	};
	// The cases fix the order of checks: the version first, then host, port and process id, then
	// the token, so with two faults only the earlier one is reported.
	const std::vector<Case> cases = {
	    {"valid", [](auto&) {}, ""},
	    {"version 2 and a bad token",
	     [](auto& d) {
		     d.protocol_version = 2;
		     d.token = "x";
	     },
	     unsupported_version},
	    {"version 2 and a bad host",
	     [](auto& d) {
		     d.protocol_version = 2;
		     d.host = "localhost";
	     },
	     unsupported_version},
	    {"bad host and a bad token",
	     [](auto& d) {
		     d.host = "localhost";
		     d.token = "x";
	     },
	     invalid_endpoint},
	    {"port 0 and a bad token",
	     [](auto& d) {
		     d.port = 0;
		     d.token = "";
	     },
	     invalid_endpoint},
	    {"process id 0", [](auto& d) { d.process_id = 0; }, invalid_endpoint},
	    {"empty host", [](auto& d) { d.host = ""; }, invalid_endpoint},
	    {"host with a NUL", [](auto& d) { d.host = std::string("127.0.0.1\0", 10); }, invalid_endpoint},
	    {"token with a NUL", [](auto& d) { d.token[10] = '\0'; }, invalid_credential},
	    {"token of 64 non-ASCII bytes", [](auto& d) { d.token = std::string(32, '\xc3') + std::string(32, '\xa9'); },
	     invalid_credential},
	};
	for (const auto& c : cases) {
		AgentMemoryDiscovery discovery = valid;
		c.change(discovery);
		auto result = agent_memory_transport::validate_discovery(discovery);
		// A successful result maps to an empty string so it compares against the valid case's
		// expected text.
		EXPECT_EQ(result ? "" : result.error(), c.expected) << c.name;
	}
}

// The owner may replace the file at any moment: what was opened is judged, not what was looked at.
TEST_F(DiscoveryFile, JudgesTheFileItOpenedWhileTheFileIsSwapped) {
	// The staged files are the candidates the swapper moves into place. good is the only
	// acceptable one, shared has group and other read bits, and link points at a valid private
	// file.
	const fs::path staging = dir_.path() / "staging";
	fs::create_directory(staging);
	const auto stage = [&](const char* name, std::string_view bytes, mode_t mode) {
		const fs::path path = staging / name;
		// Each is created owner-only and given its final mode through the descriptor, so 0644
		// applies regardless of the umask.
		int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
		::fchmod(fd, mode);
		::close(fd);
		return path;
	};
	const fs::path good = stage("good", endpoint({{"port", "1111"}}), 0600);
	const fs::path shared = stage("shared", endpoint({{"port", "2222"}}), 0644);
	const fs::path link_target = stage("target", endpoint({{"port", "3333"}}), 0600);
	const fs::path link = staging / "link";
	fs::create_symlink(link_target, link);
	const fs::path pipe = staging / "pipe";
	ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
	// The discovery file exists with port 1111 before the swapper starts, so early reads have
	// something valid to find.
	write(endpoint({{"port", "1111"}}));

	const fs::path path = discovery_path(dir_.path());
	const fs::path incoming = path.parent_path() / "incoming";
	std::atomic<bool> done{false};
	std::thread swapper([&] {
		const fs::path rotation[] = {good, shared, good, link, good, pipe};
		// Runs until done is set. The previous incoming name is removed first because link fails
		// when the name exists, and rename then replaces the discovery file in one step.
		for (std::size_t i = 0; !done; ++i) {
			// A hard link keeps the staged entry, symbolic links and pipes included, for the next turn.
			::unlink(incoming.c_str());
			if (::link(rotation[i % std::size(rotation)].c_str(), incoming.c_str()) == 0) {
				::rename(incoming.c_str(), path.c_str());
			}
		}
	});
	std::set<std::string> seen;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
	while (std::chrono::steady_clock::now() < deadline) {
		// Reads back to back for 700 milliseconds and keeps each distinct outcome; a read must not
		// block on the pipe, since nothing ever writes to it.
		seen.insert(read());
	}
	done = true;
	swapper.join();
	// Ports 2222 and 3333 are never allowed: either result would mean the contents of the shared
	// file or the link target were accepted under the checks of another file.
	const std::set<std::string> allowed = {"port 1111", std::string(unavailable), std::string(invalid_endpoint),
	                                       std::string(invalid_permissions)};
	for (const auto& result : seen) {
		EXPECT_TRUE(allowed.contains(result)) << result;
	}
	// At least one read must see the valid file, so the reads are not all failing.
	EXPECT_TRUE(seen.contains("port 1111"));
}

}  // namespace
