#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "support/unique_fd.hpp"

namespace test_support {

inline constexpr std::string_view default_owner_token =
    "5d41402abc4b2a76b9719d911017c5925d41402abc4b2a76b9719d911017c592";

// What the fake owner does with one connection. Every action but `silent`
// first reads the request: up to and including the first line feed, or to
// the end of the stream.
enum class OwnerAction {
    reply,    // write `reply`, then close
    close,    // close without writing
    stall,    // write nothing, keep the connection open until stopped
    silent,   // never read nor write, keep the connection open until stopped
    reset,    // abort the connection (RST instead of FIN)
    trickle,  // write `reply` one byte at a time with a short pause, then close
    hold,     // write `reply`, keep the connection open until stopped
};

struct OwnerStep {
    // Not an aggregate, so that {OwnerAction::stall} builds without a warning.
    OwnerStep(OwnerAction action = OwnerAction::reply, std::string reply = {})
        : action(action), reply(std::move(reply)) {}

    OwnerAction action;
    std::string reply;
};

// Called on the serving thread with each request, before its step is carried out.
using RequestObserver = std::function<void(std::size_t connection, const std::string& request)>;

std::filesystem::path discovery_path(const std::filesystem::path& data_dir);

// The document a well-behaved owner publishes for `port`.
std::string discovery_document(std::uint16_t port, std::string_view token = default_owner_token);

// Replaces the discovery file with exactly `bytes` and exactly `mode`
// (umask ignored), creating `agent-memory` with mode 0700 when missing.
tl::expected<void, std::string> write_discovery_file(const std::filesystem::path& data_dir, std::string_view bytes,
                                                     mode_t mode = 0600);

// A loopback owner that serves connections one at a time on a thread of its
// own. The constructor publishes the discovery file and is listening when it
// returns; it throws std::runtime_error when it cannot.
class FakeOwner {
public:
    // `script` holds one step per connection in order, the last one repeating;
    // it must not be empty.
    FakeOwner(const std::filesystem::path& data_dir, std::vector<OwnerStep> script,
              std::string_view token = default_owner_token, RequestObserver on_request = {});
    ~FakeOwner();
    FakeOwner(const FakeOwner&) = delete;
    FakeOwner& operator=(const FakeOwner&) = delete;

    std::uint16_t port() const { return port_; }

    // One entry per accepted connection, in order: the exact bytes read
    // (empty for `silent`).
    std::vector<std::string> requests() const;
    std::size_t connections() const;

    // True once `count` connections have been served to their end.
    bool wait_until_served(std::size_t count, std::chrono::milliseconds timeout) const;

    // Closes every connection and the listener and joins the thread. Once
    // stopped, connections left waiting in the listener's backlog are counted
    // and recorded too, so a test can assert that none was attempted.
    void stop();

private:
    void serve();
    void serve_connection(int fd, std::size_t index, const OwnerStep& step);
    void drain_backlog();
    std::size_t record_connection();
    void record_request(std::size_t index, const std::string& request);
    const OwnerStep& step_for(std::size_t index) const;

    std::vector<OwnerStep> script_;
    RequestObserver on_request_;
    UniqueFd listener_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable served_changed_;
    std::vector<std::string> requests_;
    std::size_t connections_ = 0;
    std::size_t served_ = 0;

    std::thread thread_;
};

}  // namespace test_support
