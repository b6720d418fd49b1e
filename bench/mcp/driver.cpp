// Drives one MCP stdio server over pipes and prints its figures as one JSON line, so that the
// driver's own cost stays small beside either server's.
// Usage: driver <spawns> <sequential_ms> <pipelined_pings> <pipelined_lists> <command> [args...]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// The spawned server inherits the driver's whole environment through this, passed to posix_spawnp.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"0"}}})"
    "\n";
const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";

std::string message(long id, const std::string& method) {
	return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"}\n";
}

double seconds_since(Clock::time_point start) {
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// A running server with a count of the complete lines it has written.
class Peer {
public:
	explicit Peer(const std::vector<std::string>& command) {
		int in[2];
		int out[2];
		// The close-on-exec flag keeps the driver's own pipe ends out of the server. dup2 clears
		// the flag on the copies at 0 and 1, so only stdin and stdout survive exec, and the server
		// sees end of input once the driver closes to_server_.
		if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
			throw std::runtime_error("pipe");
		}
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, in[0], 0);
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		std::vector<char*> argv;
		for (const auto& word : command) {
			argv.push_back(const_cast<char*>(word.c_str()));
		}
		argv.push_back(nullptr);
		// posix_spawnp searches PATH for command[0], so a bare program name works.
		if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
			throw std::runtime_error("spawn " + command[0]);
		}
		posix_spawn_file_actions_destroy(&actions);
		::close(in[0]);
		::close(out[1]);
		to_server_ = in[1];
		from_server_ = out[0];
	}

	// Closing the server's input first lets it see end of input and exit; waitpid would otherwise
	// wait on a server still reading.
	~Peer() {
		if (to_server_ >= 0) {
			::close(to_server_);
		}
		::close(from_server_);
		int status = 0;
		::waitpid(pid_, &status, 0);
	}

	long lines() const {
		return lines_;
	}

	void send(const std::string& bytes) {
		for (std::size_t done = 0; done < bytes.size();) {
			ssize_t wrote = ::write(to_server_, bytes.data() + done, bytes.size() - done);
			if (wrote <= 0) {
				throw std::runtime_error("write to server");
			}
			done += static_cast<std::size_t>(wrote);
		}
	}

	// Counts newline bytes rather than parsing JSON, so each reply must be exactly one line. A
	// read may take several replies at once, which can leave lines_ past target.
	void until(long target) {
		char buffer[1 << 16];
		while (lines_ < target) {
			ssize_t got = ::read(from_server_, buffer, sizeof buffer);
			if (got <= 0) {
				throw std::runtime_error("server output ended");
			}
			lines_ += std::count(buffer, buffer + got, '\n');
		}
	}

	void request(const std::string& bytes) {
		// The target is taken before sending, so a reply that arrives during send still counts
		// toward this request.
		const long target = lines_ + 1;
		send(bytes);
		until(target);
	}

private:
	pid_t pid_ = 0;
	int to_server_ = -1;
	int from_server_ = -1;
	long lines_ = 0;
};

// Each sample covers process start through the initialize reply. The median is taken, so one slow
// start does not skew it: with 5 spawns it is the third fastest, and with 4 it is the upper middle
// one, index 2.
double spawn_to_initialize_ms(const std::vector<std::string>& command, int spawns) {
	std::vector<double> times;
	for (int i = 0; i < spawns; ++i) {
		const auto start = Clock::now();
		Peer peer(command);
		peer.request(initialize);
		times.push_back(seconds_since(start) * 1000);
	}
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

double sequential_per_second(Peer& peer, int milliseconds) {
	long count = 0;
	const auto start = Clock::now();
	while (seconds_since(start) * 1000 < milliseconds) {
		// Strictly one request in flight: the next ping goes out only after the previous reply
		// line arrives.
		peer.request(message(++count, "ping"));
	}
	// The divisor is re-read here, so it slightly exceeds the requested duration.
	return count / seconds_since(start);
}

// Messages are built before the clock starts. At most `window` stay unanswered, so neither side
// can block the other on a full pipe.
double pipelined_per_second(Peer& peer, const std::string& method, long count, long window = 512) {
	std::vector<std::string> messages;
	for (long i = 0; i < count; ++i) {
		messages.push_back(message(i + 1, method));
	}
	const long base = peer.lines();
	const auto start = Clock::now();
	long sent = 0;
	std::string batch;
	while (sent < count) {
		batch.clear();
		// Refills up to the window. With window 512, sent 512 and 300 answered, 212 are
		// outstanding, so room is 300.
		const long room = std::min(window - (sent - (peer.lines() - base)), count - sent);
		for (long i = 0; i < room; ++i) {
			batch += messages[sent + i];
		}
		peer.send(batch);
		sent += room;
		// Waits until at most half the window is outstanding. For example, after the first 512 are
		// sent it waits for 256 replies. When sent is below window/2 the target is already met and
		// nothing waits.
		peer.until(base + sent - window / 2);
	}
	// The clock stops only after every reply has arrived.
	peer.until(base + count);
	return count / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
	if (argc < 6) {
		std::fprintf(stderr, "usage: driver <spawns> <sequential_ms> <pings> <lists> <command> [args...]\n");
		return 2;
	}
	const std::vector<std::string> command(argv + 5, argv + argc);
	try {
		const double spawn_ms = spawn_to_initialize_ms(command, std::atoi(argv[1]));
		Peer peer(command);
		peer.request(initialize);
		// A notification gets no reply, so it is sent without waiting for a line.
		peer.send(initialized);
		// Warm-up run whose figure is discarded.
		pipelined_per_second(peer, "ping", 2000);
		const double sequential = sequential_per_second(peer, std::atoi(argv[2]));
		const double pings = pipelined_per_second(peer, "ping", std::atol(argv[3]));
		const double lists = pipelined_per_second(peer, "tools/list", std::atol(argv[4]));
		std::printf(R"({"spawnMs":%.3f,"sequential":%.1f,"pings":%.1f,"lists":%.1f})" "\n", spawn_ms, sequential,
		            pings, lists);
	} catch (const std::exception& error) {
		std::fprintf(stderr, "driver: %s\n", error.what());
		return 1;
	}
	return 0;
}
