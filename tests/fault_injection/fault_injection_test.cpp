/*
 * Calls an owner through the transport while the owner misbehaves, and checks which answer each
 * fault maps to, comparing answers as describe() strings. FakeOwner plays one scripted step per
 * connection. OneConnectionOwner hands one accepted loopback socket to a callback, used for
 * resets. The swap test keeps replacing the discovery file while a thread sends requests. Each
 * owner publishes its discovery file in the fixture directory before ask() runs, so every case
 * builds its own owner first.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "owner_faults.hpp"
#include "support/fake_owner.hpp"
#include "support/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace fault_injection;
using strict_json::Value;
using test_support::FakeOwner;
using test_support::OwnerAction;
using test_support::OwnerStep;
using test_support::UniqueFd;

// The output holds a two-byte character and an escaped quote, so cut points can fall inside each
// of them.
constexpr std::string_view search_output = R"({"schema_version":"agent-memory-search-v1","title":"caf)"
                                           "\xC3\xA9"
                                           R"( \"q\""})";
constexpr std::string_view owner_error =
    R"({"code":"index_unavailable","message":"search index unavailable","schema_version":"agent-memory-error-v1"})";

// Wraps a document in the success envelope.
std::string ok_reply(std::string_view output) {
	return R"({"protocol_version":1,"ok":true,"output":)" + std::string(output) + R"(,"error":null})";
}

// Wraps an owner error in the failure envelope.
std::string error_reply(std::string_view error) {
	return R"({"protocol_version":1,"ok":false,"output":null,"error":)" + std::string(error) + "}";
}

// The successful answer holding the parsed document.
Answer output_of(std::string_view document) {
	return Value::parse(document);
}

struct Document {
	const char* name;
	std::string reply;
	Answer whole;  // what the complete reply gives
};

// Small replies whose cuts fall inside a member name, a number, an escape and a two-byte character.
std::vector<Document> small_documents() {
	// The array form is expected to give the same output as the envelope when complete.
	return {
	    {"output", ok_reply(search_output), output_of(search_output)},
	    {"owner's error", error_reply(owner_error), tl::unexpected(Value::parse(owner_error))},
	    {"array form", "[1,true," + std::string(search_output) + ",null]", output_of(search_output)},
	};
}

// One scripted step per prefix length from 0 to the full size, so each ask meets the next cut. An
// empty reply is expected as response_too_large, any proper prefix as invalid_response, and the
// full reply as its whole answer. For a 10-byte reply this makes 11 asks.
TEST_F(OwnerFaults, AReplyCutAtAnyByteEndsInItsError) {
	for (const auto& document : small_documents()) {
		std::vector<OwnerStep> script;
		for (std::size_t length = 0; length <= document.reply.size(); ++length) {
			script.emplace_back(OwnerAction::reply, document.reply.substr(0, length));
		}
		FakeOwner owner(dir_.path(), script);
		for (std::size_t length = 0; length <= document.reply.size(); ++length) {
			const Answer expected = length == 0                      ? error_of(response_too_large)
			                        : length < document.reply.size() ? error_of(invalid_response)
			                                                         : document.whole;
			EXPECT_EQ(describe(ask()), describe(expected)) << document.name << " cut to " << length << " bytes";
		}
		owner.stop();
		// Each ask opens exactly one connection.
		EXPECT_EQ(owner.connections(), document.reply.size() + 1) << document.name;
	}
}

TEST_F(OwnerFaults, ATrickledReplyIsJudgedWholeOnlyOnceTheOwnerCloses) {
	const std::string reply = ok_reply(search_output);
	// One byte past the start of the two-byte character, so the cut falls between its bytes.
	const std::size_t inside_character = reply.find("\xC3\xA9") + 1;
	struct Case {
		const char* name;
		std::string reply;
		Answer expected;
	};
	const std::vector<Case> cases = {
	    {"owner's error", error_reply(owner_error), tl::unexpected(Value::parse(owner_error))},
	    {"white space after the document", reply + "\r\n\t ", output_of(search_output)},
	    {"cut inside a two-byte character", reply.substr(0, inside_character), error_of(invalid_response)},
	};
	for (const auto& c : cases) {
		FakeOwner owner(dir_.path(), {OwnerStep(OwnerAction::trickle, c.reply)});
		EXPECT_EQ(describe(ask()), describe(c.expected)) << c.name;
	}
}

// An owner that takes one connection on a loopback port and does whatever the test asks with it.
class OneConnectionOwner {
public:
	// The zeroed address has port 0, so the kernel picks a free loopback port. getsockname reads
	// that port back before it is published in the discovery file.
	OneConnectionOwner(const fs::path& data_dir, std::function<void(int)> serve) {
		listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof address;
		if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
		    ::listen(listener_.get(), 1) != 0 ||
		    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
			throw std::runtime_error(std::strerror(errno));
		}
		const auto document = test_support::discovery_document(ntohs(address.sin_port));
		if (auto published = test_support::write_discovery_file(data_dir, document); !published) {
			throw std::runtime_error(published.error());
		}
		// The thread starts only after the discovery file exists, so ask() finds the port.
		thread_ = std::thread([this, serve = std::move(serve)] {
			// Bounded, so that a client that never connects cannot hang the test.
			pollfd pending{listener_.get(), POLLIN, 0};
			if (::poll(&pending, 1, 10000) == 1) {
				// The accepted socket closes when serve returns, and that close is what sends any
				// reset armed by reset().
				UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
				serve(connection.get());
			}
		});
	}
	// Joining means the next case cannot start before serve finishes.
	~OneConnectionOwner() {
		thread_.join();
	}

private:
	UniqueFd listener_;
	std::thread thread_;
};

// Closing with a zero linger time sends a reset instead of an orderly end.
void reset(int fd) {
	// Turns lingering on with a time of zero. The close that follows does the sending.
	const linger abort_linger{1, 0};
	::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_linger, sizeof abort_linger);
}

// Reads one byte at a time up to the newline, or until recv fails or sees the end, so the reset
// comes after the request line.
void read_request_line(int fd) {
	char byte = 0;
	while (byte != '\n' && ::recv(fd, &byte, 1, 0) == 1) {
	}
}

TEST_F(OwnerFaults, AResetIsUnavailableWhereverItFalls) {
	const std::string reply = ok_reply(search_output);
	struct Case {
		const char* name;
		AgentMemoryOperation operation;
		std::function<void(int)> serve;
	};
	const std::vector<Case> cases = {
	    {"before a request of 32 kB is read", search_for(std::string(32000, 'q')), reset},
	    {"after half of the reply", search_for("abc"),
	     [&](int fd) {
		     read_request_line(fd);
		     // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. A failed ASSERT returns only
		     // from this callback.
		     ASSERT_EQ(::send(fd, reply.data(), reply.size() / 2, MSG_NOSIGNAL), static_cast<ssize_t>(reply.size() / 2));
		     reset(fd);
	     }},
	};
	for (const auto& c : cases) {
		OneConnectionOwner owner(dir_.path(), c.serve);
		EXPECT_EQ(describe(ask(c.operation)), describe(error_of(unavailable))) << c.name;
	}
}

// ---- the discovery file replaced while requests run -------------------------------------------

struct Swap {
	const char* name;
	// Makes the hostile entry at the given path, from a valid document.
	std::function<void(const fs::path&, const std::string&)> make;
	// Every outcome other than success must be one of these.
	std::set<std::string> errors;  // what a request may end in while it is in place
	// Set when the swap needs root.
	bool needs_privilege = false;
};

void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
	// O_EXCL fails if the path exists, so every staged entry is new. fchmod then sets the exact
	// mode, which the umask does not reduce.
	UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
	ASSERT_TRUE(file) << path;
	ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
	ASSERT_EQ(::fchmod(file.get(), mode), 0);
}

std::vector<Swap> swaps() {
	return {
	    {"symbolic link to a valid private file",
	     [](const fs::path& at, const std::string& document) {
		     write_file(at.parent_path() / "link-target", document, 0600);
		     fs::create_symlink(at.parent_path() / "link-target", at);
	     },
	     // Caught by the first look, or by the open that refuses to follow it.
	     {std::string(invalid_endpoint), std::string(unavailable)}},
	    {"group-readable file", [](const fs::path& at, const std::string& document) { write_file(at, document, 0640); },
	     {std::string(invalid_permissions)}},
	    {"file of another user",
	     [](const fs::path& at, const std::string& document) {
		     write_file(at, document, 0600);
		     // chown to another owner works only for a privileged user, hence the flag.
		     ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
	     },
	     {std::string(invalid_permissions)}, true},
	    // Opening a pipe without a writer must not wait for one.
	    {"named pipe", [](const fs::path& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
	     {std::string(invalid_endpoint)}},
	};
}

TEST_F(OwnerFaults, ASwappedDiscoveryFileEndsInItsErrorWhileRequestsRun) {
	for (const auto& swap : swaps()) {
		if (swap.needs_privilege && ::geteuid() != 0) {
			continue;  // only a privileged user can give a file away
		}
		SCOPED_TRACE(swap.name);
		// Emptied for each swap because write_file refuses existing paths.
		const fs::path staging = dir_.path() / "staging";
		fs::remove_all(staging);
		fs::create_directories(staging);
		FakeOwner owner(dir_.path(), {OwnerStep(OwnerAction::reply, ok_reply(search_output))});
		const std::string document = test_support::discovery_document(owner.port());
		write_file(staging / "valid", document, 0600);
		swap.make(staging / "hostile", document);

		std::atomic<bool> stop{false};
		std::map<std::string, std::size_t> outcomes;
		// Tallies outcome strings until stop is set. They are read only after the join.
		std::thread requests([&] {
			while (!stop) {
				++outcomes[outcome(ask())];
			}
		});
		const fs::path path = test_support::discovery_path(dir_.path());
		const fs::path incoming = path.parent_path() / "incoming";
		// Over 2000 turns, hostile and valid entries alternate. Renaming a fresh hard link over
		// the path replaces it in one step, so a reader never finds the path missing.
		for (std::size_t turn = 0; turn < 2000; ++turn) {
			// A hard link keeps the staged entry, link and pipe included, for the next turn.
			::unlink(incoming.c_str());
			ASSERT_EQ(::link((staging / (turn % 2 == 0 ? "hostile" : "valid")).c_str(), incoming.c_str()), 0);
			ASSERT_EQ(::rename(incoming.c_str(), path.c_str()), 0);
			std::this_thread::sleep_for(200us);
		}
		stop = true;
		requests.join();
		owner.stop();

		std::size_t successes = 0;
		std::size_t refusals = 0;
		for (const auto& [result, count] : outcomes) {
			if (result == "success") {
				successes = count;
			} else {
				EXPECT_TRUE(swap.errors.contains(result)) << result;
				refusals += count;
			}
		}
		// Both entries must have been met at least once.
		EXPECT_GT(successes, 0u);
		EXPECT_GT(refusals, 0u);
		// A refused discovery file never leads to a connection.
		EXPECT_EQ(owner.connections(), successes);
	}
}

}  // namespace
