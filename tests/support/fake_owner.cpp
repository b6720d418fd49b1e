/*
 * Runs a scripted loopback TCP server that stands in for the owner service. The constructor opens
 * a self-pipe, binds a kernel-chosen loopback port, writes a discovery file naming that port, and
 * only then starts the serving thread. The thread accepts one connection at a time. It records the
 * connection's request slot and bytes under mutex_, carries out that connection's scripted step,
 * and then counts it as served and notifies served_changed_. Every blocking wait also polls the
 * pipe's read end, so stop's single byte ends all of them. After that, serve records connections
 * still queued in the backlog and closes the listener.
 */
#include "support/fake_owner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace test_support {
namespace {

// Bounds the memory a client that never sends a line feed can take.
constexpr std::size_t request_ceiling = std::size_t{1} << 20;
// Pause between trickled bytes. The pause is also a stop check, so a stopped owner quits
// mid-reply.
constexpr int trickle_pause_ms = 2;

// Reads errno at call time, so it must come right after the failing call.
std::string system_error(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Waits until `fd` reports one of `events` (or an error or hang-up). Returns
// false once the owner is told to stop.
bool wait_ready(int fd, short events, int wake_fd) {
    // The wake pipe comes first, and any event on it means stop, even if fd is ready too. stop's
    // byte is never read, so once stopped every later wait returns false at once.
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, events, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && fds[0].revents == 0;
    }
}

// True once the owner is told to stop; false when `timeout_ms` passes first.
bool stopped_within(int wake_fd, int timeout_ms) {
    pollfd wake{wake_fd, POLLIN, 0};
    for (;;) {
        // A timeout of -1 waits without limit, which wait_for_stop relies on.
        const int ready = ::poll(&wake, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

void wait_for_stop(int wake_fd) { stopped_within(wake_fd, -1); }

// Reads up to and including the first line feed, or to the end of the stream.
// Whatever came in the same read after the line feed is kept, so a client that
// writes past its request shows up in the recording.
std::string read_request(int fd, int wake_fd) {
    // The ceiling is checked before each read, so a request can pass it by less than one buffer. A
    // line feed ends the loop only in the chunk it arrived in, and anything after it in that chunk
    // is kept.
    std::string request;
    char buffer[4096];
    while (request.size() < request_ceiling) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            request.append(buffer, static_cast<std::size_t>(got));
            if (std::memchr(buffer, '\n', static_cast<std::size_t>(got)) != nullptr) {
                break;
            }
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // With no wake fd (backlog draining), a socket with nothing buffered ends the read
            // rather than waiting.
            if (wake_fd < 0 || !wait_ready(fd, POLLIN, wake_fd)) {
                break;
            }
        } else if (errno != EINTR) {
            break;
        }
    }
    return request;
}

// Returns false when the peer is gone or the owner is stopping.
bool write_all(int fd, std::string_view bytes, int wake_fd) {
    // Loops over partial writes. Would-block waits for writability unless the owner is stopping.
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLOUT, wake_fd)) {
                return false;
            }
        } else if (put < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void trickle(int fd, std::string_view bytes, int wake_fd) {
    // One segment per byte, so the client sees many short reads.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Each byte is a separate write with TCP_NODELAY set, so a client's reads are split up.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!write_all(fd, bytes.substr(i, 1), wake_fd) || stopped_within(wake_fd, trickle_pause_ms)) {
            return;
        }
    }
}

// Linger on with a zero timeout makes close send RST and discard any unsent data.
void abort_on_close(int fd) {
    const linger abort_linger{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_linger, sizeof abort_linger);
}

// Port 0 lets the kernel pick a free port, which getsockname reads back. The non-blocking flag
// lets drain_backlog's accept return instead of blocking.
UniqueFd open_listener(std::uint16_t& port) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener) {
        throw std::runtime_error(system_error("socket"));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(system_error("bind"));
    }
    if (::listen(listener.get(), 16) != 0) {
        throw std::runtime_error(system_error("listen"));
    }
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(system_error("getsockname"));
    }
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace

std::filesystem::path discovery_path(const std::filesystem::path& data_dir) {
    return data_dir / "agent-memory" / "agent-memory-endpoint-v1.json";
}

std::string discovery_document(std::uint16_t port, std::string_view token) {
    // ordered_json keeps this member order in the written text. process_id is the process running
    // the tests.
    return nlohmann::ordered_json{
        {"protocol_version", 1},
        {"host", "127.0.0.1"},
        {"port", port},
        {"process_id", static_cast<std::uint32_t>(::getpid())},
        {"token", token},
    }
        .dump();
}

tl::expected<void, std::string> write_discovery_file(const std::filesystem::path& data_dir, std::string_view bytes,
                                                     mode_t mode) {
    const std::filesystem::path path = discovery_path(data_dir);
    const std::filesystem::path directory = path.parent_path();
    // chmod after mkdir reaches 0700 regardless of umask. A directory that already exists keeps
    // its mode.
    if (::mkdir(directory.c_str(), 0700) == 0) {
        ::chmod(directory.c_str(), 0700);
    } else if (errno != EEXIST) {
        return tl::unexpected(system_error("mkdir " + directory.string()));
    }
    // Removing the old file first lets O_EXCL always create a fresh file; O_NOFOLLOW refuses a
    // symlink at the path.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return tl::unexpected(system_error("unlink " + path.string()));
    }
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        return tl::unexpected(system_error("open " + path.string()));
    }
    if (!write_all(file.get(), bytes, -1)) {
        return tl::unexpected(system_error("write " + path.string()));
    }
    // After writing, so that even mode 0000 can be produced.
    if (::fchmod(file.get(), mode) != 0) {
        return tl::unexpected(system_error("fchmod " + path.string()));
    }
    return {};
}

// If a step throws, the descriptors already opened close via their owners and no thread exists
// yet. Starting the thread last means serve sees every member set.
FakeOwner::FakeOwner(const std::filesystem::path& data_dir, std::vector<OwnerStep> script, std::string_view token,
                     RequestObserver on_request)
    : script_(std::move(script)), on_request_(std::move(on_request)) {
    if (script_.empty()) {
        throw std::invalid_argument("FakeOwner needs at least one step");
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        throw std::runtime_error(system_error("pipe"));
    }
    wake_read_.reset(wake[0]);
    wake_write_.reset(wake[1]);
    listener_ = open_listener(port_);

    if (auto written = write_discovery_file(data_dir, discovery_document(port_, token)); !written) {
        throw std::runtime_error(written.error());
    }
    thread_ = std::thread([this] { serve(); });
}

FakeOwner::~FakeOwner() { stop(); }

// joinable makes repeat calls (the destructor after an explicit stop) do nothing. The byte is
// retried on EINTR so the thread is always woken before join.
void FakeOwner::stop() {
    if (!thread_.joinable()) {
        return;
    }
    const char byte = 0;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

std::vector<std::string> FakeOwner::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeOwner::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool FakeOwner::wait_until_served(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. The call returns false when the timeout
    // passes first.
    return served_changed_.wait_for(lock, timeout, [&] { return served_ >= count; });
}

const OwnerStep& FakeOwner::step_for(std::size_t index) const {
    // An index past the end reuses the last step; with two steps, connection 5 gets step index 1.
    return script_[std::min(index, script_.size() - 1)];
}

std::size_t FakeOwner::record_connection() {
    std::lock_guard lock(mutex_);
    // The empty slot is added before reading, so requests_ indices match connection indices and a
    // silent connection's entry stays empty. The count before incrementing is the index.
    requests_.emplace_back();
    return connections_++;
}

void FakeOwner::record_request(std::size_t index, const std::string& request) {
    {
        std::lock_guard lock(mutex_);
        requests_[index] = request;
    }
    // The observer runs outside the lock, so it may call requests() or connections() without
    // deadlocking.
    if (on_request_) {
        on_request_(index, request);
    }
}

void FakeOwner::serve() {
    // A client that hangs up early must fail our write, not kill the test
    // process. Blocked on this thread only: ignoring it process-wide would hide
    // a client under test that dies of it. The pending signal ends with the thread.
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);

    // A failed accept, for instance when the client left first, just loops back to waiting.
    while (wait_ready(listener_.get(), POLLIN, wake_read_.get())) {
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection) {
            continue;
        }
        const std::size_t index = record_connection();
        // Connections are served in turn, so a later client waits in the backlog until this step
        // ends. For stall, silent and hold, that wait lasts until stop.
        serve_connection(connection.get(), index, step_for(index));
        // Closing before counting means a waiter sees a connection as served only after its client
        // was sent FIN or RST.
        connection.reset();
        {
            std::lock_guard lock(mutex_);
            ++served_;
        }
        served_changed_.notify_all();
    }
    drain_backlog();
    listener_.reset();
}

void FakeOwner::serve_connection(int fd, std::size_t index, const OwnerStep& step) {
    const int wake_fd = wake_read_.get();
    // silent skips the read, leaving its recorded request empty.
    if (step.action != OwnerAction::silent) {
        record_request(index, read_request(fd, wake_fd));
    }
    switch (step.action) {
    case OwnerAction::reply:
        write_all(fd, step.reply, wake_fd);
        break;
    case OwnerAction::close:
        break;
    case OwnerAction::stall:
    case OwnerAction::silent:
        wait_for_stop(wake_fd);
        break;
    case OwnerAction::reset:
        abort_on_close(fd);
        break;
    case OwnerAction::trickle:
        trickle(fd, step.reply, wake_fd);
        break;
    case OwnerAction::hold:
        if (write_all(fd, step.reply, wake_fd)) {
            wait_for_stop(wake_fd);
        }
        break;
    }
}

void FakeOwner::drain_backlog() {
    for (;;) {
        // The non-blocking accept fails once the backlog is empty, which ends the loop. Drained
        // connections are recorded but never counted as served.
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection) {
            return;
        }
        // Only what has already arrived: no waiting once stopped.
        record_request(record_connection(), read_request(connection.get(), -1));
    }
}

}  // namespace test_support
