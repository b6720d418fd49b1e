/*
 * Tests FakeOwner in-process over loopback TCP, and the fake-owner program end to end through
 * run_process. The helpers connect, send a request, and read until the owner closes, resets, or
 * stays quiet, then classify how the connection ended. The cases cover each scripted action's
 * bytes and ending, script order with the last step repeated, counting of backlogged connections
 * after stop, the SIGPIPE disposition, the discovery file's permissions and content, and the
 * program's options and recorded requests.
 */
#include "support/fake_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// still_open means the receive timeout passed with no end of stream and no reset.
enum class Ending { eof, reset, still_open };

struct Received {
    std::string bytes;
    Ending ending = Ending::eof;
    // Counts the recv calls that returned data, so a reply sent in pieces can be told from one
    // read in a single call.
    int reads = 0;
};

// Returns an empty descriptor when connect fails, leaving errno for the caller's message.
UniqueFd connect_to(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fd.reset();
    }
    return fd;
}

// Reads until the owner ends the connection, or until it stays quiet for `quiet`.
Received read_reply(int fd, std::chrono::milliseconds quiet = 300ms) {
    // The whole quiet period goes into microseconds with zero seconds, so quiet is kept below one
    // second; 300 ms gives {0, 300000}.
    const timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(quiet).count())};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Received received;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            received.bytes.append(buffer, static_cast<std::size_t>(got));
            ++received.reads;
        } else if (got == 0) {
            received.ending = Ending::eof;
            return received;
        } else if (errno != EINTR) {
            received.ending = errno == ECONNRESET ? Ending::reset : Ending::still_open;
            return received;
        }
    }
}

// Uses EXPECT rather than ASSERT, so a failed connect or short send is recorded and the reply is
// still read.
Received exchange(std::uint16_t port, std::string_view request) {
    UniqueFd fd = connect_to(port);
    EXPECT_TRUE(fd) << "connect: " << std::strerror(errno);
    EXPECT_EQ(::send(fd.get(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    return read_reply(fd.get());
}

// A file that does not exist gives an empty string. The program test relies on this while it waits
// for the discovery file to appear.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct ActionCase {
    const char* name;
    OwnerAction action;
    std::string expected_reply;
    Ending expected_ending;
    // false only for silent, whose single recorded request is empty.
    bool reads_request;
};

TEST(FakeOwner, EachActionEndsTheConnectionAsScriptedAndStopsPromptly) {
    const std::string reply = "{\"ok\":true}\n";
    const std::vector<ActionCase> cases = {
        {"reply", OwnerAction::reply, reply, Ending::eof, true},
        {"close", OwnerAction::close, "", Ending::eof, true},
        {"trickle", OwnerAction::trickle, reply, Ending::eof, true},
        {"reset", OwnerAction::reset, "", Ending::reset, true},
        {"stall", OwnerAction::stall, "", Ending::still_open, true},
        {"hold", OwnerAction::hold, reply, Ending::still_open, true},
        {"silent", OwnerAction::silent, "", Ending::still_open, false},
    };
    const std::string request = "{\"operation\":\"search\"}\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each case gets its own directory and owner with a one-step script, so no state carries
        // between cases.
        FakeOwner owner(dir.path(), {{c.action, reply}});

        const Received received = exchange(owner.port(), request);
        EXPECT_EQ(received.bytes, c.expected_reply);
        EXPECT_EQ(received.ending, c.expected_ending);
        if (c.action == OwnerAction::trickle) {
            EXPECT_GT(received.reads, 1) << "a trickled reply must arrive in pieces";
        }

        const auto started = std::chrono::steady_clock::now();
        // stop must return within a second even when the connection was left stalled or held open.
        owner.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        // One connection gives exactly one recorded request.
        EXPECT_EQ(owner.requests(), std::vector<std::string>{c.reads_request ? request : ""});
    }
}

TEST(FakeOwner, FollowsTheScriptInOrderRepeatingTheLastStep) {
    TempDir dir;
    // Two steps, so the third connection repeats the second.
    FakeOwner owner(dir.path(), {{OwnerAction::reply, "first"}, {OwnerAction::reply, "again"}});

    EXPECT_EQ(exchange(owner.port(), "a\n").bytes, "first");
    EXPECT_EQ(exchange(owner.port(), "b\n").bytes, "again");
    // Without a line feed the request ends with the client's end of stream.
    UniqueFd third = connect_to(owner.port());
    ASSERT_EQ(::send(third.get(), "c", 1, 0), 1);
    ::shutdown(third.get(), SHUT_WR);
    EXPECT_EQ(read_reply(third.get()).bytes, "again");

    // Waits for the owner's count to catch up with the three exchanges before checking it.
    EXPECT_TRUE(owner.wait_until_served(3, 1s));
    EXPECT_EQ(owner.connections(), 3u);
    EXPECT_EQ(owner.requests(), (std::vector<std::string>{"a\n", "b\n", "c"}));
}

TEST(FakeOwner, CountsConnectionsLeftInTheBacklogOnceStopped) {
    TempDir dir;
    // A stall script keeps the first connection open, so the second stays unserved behind it.
    FakeOwner owner(dir.path(), {{OwnerAction::stall}});
    UniqueFd stalled = connect_to(owner.port());
    ASSERT_EQ(::send(stalled.get(), "one\n", 4, 0), 4);
    UniqueFd waiting = connect_to(owner.port());
    ASSERT_EQ(::send(waiting.get(), "two\n", 4, 0), 4);
    // 100 ms without service shows that the first connection is still held.
    ASSERT_FALSE(owner.wait_until_served(1, 100ms));

    owner.stop();
    // After stop, both the stalled connection and the one waiting in the backlog are counted, and
    // their requests recorded.
    EXPECT_EQ(owner.connections(), 2u);
    EXPECT_EQ(owner.requests(), (std::vector<std::string>{"one\n", "two\n"}));
    // connect_to gives an empty descriptor when the connection is refused.
    EXPECT_FALSE(connect_to(owner.port())) << "a stopped owner must refuse connections";
}

bool sigpipe_has_default_action() {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(FakeOwner, AClientThatHangsUpEarlyLeavesTheTestProcessAndItsSignalsAlone) {
    TempDir dir;
    // A 4 MiB reply. The client closes without reading it, so the owner writes to a peer that has
    // gone away.
    FakeOwner owner(dir.path(), {{OwnerAction::reply, std::string(4 << 20, 'x')}});
    {
        UniqueFd client = connect_to(owner.port());
        ASSERT_EQ(::send(client.get(), "q\n", 2, 0), 2);
    }
    // Serving must finish despite the failed writes, and the test process must survive them.
    EXPECT_TRUE(owner.wait_until_served(1, 5s));
    // Left at its default so that a client under test that dies of it is seen.
    EXPECT_TRUE(sigpipe_has_default_action());
}

TEST(FakeOwner, PublishesItsEndpointPrivately) {
    TempDir dir;
    FakeOwner owner(dir.path(), {{OwnerAction::close}});
    struct stat directory {};
    struct stat file {};
    ASSERT_EQ(::stat(discovery_path(dir.path()).parent_path().c_str(), &directory), 0);
    // lstat does not follow links, so S_ISREG fails if the discovery path is a symlink.
    ASSERT_EQ(::lstat(discovery_path(dir.path()).c_str(), &file), 0);
    EXPECT_EQ(directory.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);

    const auto document = nlohmann::json::parse(read_file(discovery_path(dir.path())));
    // process_id is this test's pid, since the owner runs in this process.
    EXPECT_EQ(document, (nlohmann::json{{"protocol_version", 1},
                                        {"host", "127.0.0.1"},
                                        {"port", owner.port()},
                                        {"process_id", ::getpid()},
                                        {"token", default_owner_token}}));
}

// The umask 027 would clear group write and all of the others bits. Modes such as 0604 show that
// the requested mode is applied exactly. Each pass rewrites the same discovery file, and the size
// 3 is "[1]".
TEST(FakeOwner, WritesDiscoveryBytesWithExactlyTheModeAskedWhateverTheUmask) {
    TempDir dir;
    const mode_t saved_umask = ::umask(027);
    for (const mode_t mode : {0600, 0400, 0640, 0604, 0000}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(write_discovery_file(dir.path(), "[1]", mode));
        struct stat file {};
        ASSERT_EQ(::lstat(discovery_path(dir.path()).c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 07777, mode);
        EXPECT_EQ(file.st_size, 3);
    }
    ::umask(saved_umask);
}

TEST(FakeOwnerProgram, ServesRecordsAndExitsAfterTheGivenConnections) {
    TempDir dir;
    const auto data_dir = dir.path() / "data";
    const auto record_dir = dir.path() / "record";
    std::filesystem::create_directories(data_dir);
    std::filesystem::create_directories(record_dir);
    std::ofstream(dir.path() / "reply.json", std::ios::binary) << "{\"ok\":true}";

    // Runs on another thread, because run_process returns only once the program exits, and the
    // test must connect to it meanwhile.
    auto run = std::async(std::launch::async, [&] {
        ProcessOptions options;
        options.args = {"--data-dir",   data_dir.string(), "--reply", (dir.path() / "reply.json").string(),
                        "--step",       "trickle",         "--step",  "close",
                        "--record",     record_dir.string(), "--connections", "2"};
        options.timeout = 10s;
        return run_process(FAKE_OWNER_PROGRAM, options);
    });
    // The discovery file appears once the program listens.
    std::uint16_t port = 0;
    // Tries up to 500 times at 10 ms apart. Parsing with exceptions off turns a missing or
    // half-written file into a discarded value, not a throw.
    for (int tries = 0; port == 0 && tries < 500; ++tries) {
        const auto document = nlohmann::json::parse(read_file(discovery_path(data_dir)), nullptr, false);
        if (document.is_object()) {
            port = document["port"].get<std::uint16_t>();
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_NE(port, 0);

    EXPECT_EQ(exchange(port, "x\n").bytes, "{\"ok\":true}");
    // The close step sends nothing.
    EXPECT_EQ(exchange(port, "y\n").bytes, "");

    // Waits for the program to exit after its second connection.
    const auto result = run.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_status, 0) << result->err;
    // Standard output holds only the ready line.
    EXPECT_EQ(result->out, "ready " + std::to_string(port) + "\n");
    EXPECT_EQ(read_file(record_dir / "request-1.bin"), "x\n");
    EXPECT_EQ(read_file(record_dir / "request-2.bin"), "y\n");
}

}  // namespace
}  // namespace test_support
