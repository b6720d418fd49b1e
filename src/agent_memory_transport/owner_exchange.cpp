/*
 * Performs one request and reply with the owner over TCP on the IPv4 loopback. call_owner reads
 * the discovery file and connects within a 2-second deadline. It then puts the socket back in
 * blocking mode with 60-second send and receive timeouts, writes one compact JSON request line,
 * and reads at most one byte past max_reply_bytes. check_reply accepts an ok reply whose output
 * carries the expected schema_version, or a failed reply that holds a well-formed error document.
 * Every other outcome becomes an error document built by the client, returned on the unexpected
 * side of Answer.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent_memory_adapter/agent_memory_adapter.hpp"
#include "agent_memory_transport/agent_memory_transport.hpp"
#include "posix_io/posix_io.hpp"

tl::expected<AgentMemoryTransportResponse, std::string>
AgentMemoryTransportResponse::from_json_bytes(std::string_view bytes) {
	return strict_json::decode_text<AgentMemoryTransportResponse>(bytes);
}

namespace agent_memory_transport {

namespace {

using strict_json::Value;
using Answer = tl::expected<Value, Value>;

constexpr std::chrono::milliseconds connect_timeout{2000};
// These timeouts bound each blocking send and receive after the connection is made, not the
// exchange as a whole.
constexpr timeval io_timeout{60, 0};

tl::unexpected<Value> refuse(Value document) {
	return tl::unexpected(std::move(document));
}

bool wait_until_connected(int fd) {
	const auto deadline = std::chrono::steady_clock::now() + connect_timeout;
	pollfd pending{fd, POLLOUT, 0};
	for (;;) {
		// The time left is recomputed on each pass, so retrying after EINTR never pushes the
		// deadline back. A negative remainder is clamped to 0, which makes poll return at once.
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		int ready = ::poll(&pending, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
		if (ready > 0) {
			break;
		}
		// ready == 0 means the deadline passed. Any error other than an interrupted call ends the
		// wait.
		if (ready == 0 || errno != EINTR) {
			return false;
		}
	}
	int error = 0;
	socklen_t length = sizeof error;
	// POLLOUT only shows that the attempt has finished. SO_ERROR tells whether it succeeded, for
	// example by reporting a refused connection.
	return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Connects to the IPv4 loopback address; the published host text is never resolved.
tl::expected<posix_io::UniqueFd, std::string> connect_loopback(std::uint16_t port) {
	posix_io::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
	if (fd.get() < 0) {
		return tl::unexpected(std::string("socket"));
	}
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// A non-blocking connect either succeeds at once or reports EINPROGRESS, and only the second
	// case waits.
	if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
	    (errno != EINPROGRESS || !wait_until_connected(fd.get()))) {
		return tl::unexpected(std::string("connect"));
	}
	const int flags = ::fcntl(fd.get(), F_GETFL);
	// Blocking mode is restored so that the SO_RCVTIMEO and SO_SNDTIMEO limits govern the later
	// reads and writes.
	if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
		return tl::unexpected(std::string("blocking mode"));
	}
	return fd;
}

tl::expected<void, std::string> set_io_timeouts(int fd) {
	if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io_timeout, sizeof io_timeout) != 0 ||
	    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io_timeout, sizeof io_timeout) != 0) {
		return tl::unexpected(std::string("timeouts"));
	}
	return {};
}

tl::expected<std::string, std::string> write_request(const AgentMemoryDiscovery& discovery,
                                                     const AgentMemoryOperation& operation) {
	// The protocol version is fixed at 1, the only version that validate_discovery and check_reply
	// accept.
	AgentMemoryTransportRequest request{1, discovery.token, std::string(operation.word()), operation.input_json()};
	try {
		return strict_json::write_compact(strict_json::to_json(request));
	} catch (const nlohmann::json::exception& error) {
		return tl::unexpected(std::string(error.what()));
	}
}

Answer check_reply(const std::string& reply, std::string_view schema) {
	// An empty reply, such as one from a peer that closed without writing, gets the same refusal
	// as an oversized reply.
	if (reply.empty() || reply.size() > max_reply_bytes) {
		return refuse(agent_memory_adapter::error_output("agent-memory response too large"));
	}
	auto response = AgentMemoryTransportResponse::from_json_bytes(reply);
	if (!response) {
		return refuse(invalid_response_error(response.error()));
	}
	if (response->protocol_version != 1) {
		return refuse(invalid_response_error("protocol version"));
	}
	// Success needs ok, an output, no error, and a matching schema, for example
	// "agent-memory-search-v1" for a search.
	if (response->ok && response->output && !response->error && has_schema_version(*response->output, schema)) {
		return std::move(*response->output);
	}
	if (!response->ok && !response->output && response->error && is_error_document(*response->error)) {
		return refuse(std::move(*response->error));
	}
	return refuse(invalid_response_error("inconsistent reply"));
}

}  // namespace

bool has_schema_version(const Value& value, std::string_view expected) {
	if (!value.is_object()) {
		return false;
	}
	auto version = value.find("schema_version");
	return version != value.end() && version->is_string() && version->get_ref<const std::string&>() == expected;
}

bool is_error_document(const Value& value) {
	// Only an object with schema_version "agent-memory-error-v1" and textual code and message
	// members counts.
	if (!has_schema_version(value, "agent-memory-error-v1")) {
		return false;
	}
	auto code = value.find("code");
	auto message = value.find("message");
	return code != value.end() && code->is_string() && message != value.end() && message->is_string();
}

// The cause is ignored, so every I/O failure produces the same message.
Value error_from_io(std::string_view) {
	return agent_memory_adapter::error_output("agent-memory app unavailable");
}

Value invalid_request_error(std::string_view) {
	return agent_memory_adapter::error_output("invalid agent-memory request");
}

Value invalid_response_error(std::string_view) {
	return agent_memory_adapter::error_output("invalid agent-memory response");
}

Answer call_owner(const std::filesystem::path& data_dir, AgentMemoryOperation operation) {
	const std::string_view schema = operation.is_search() ? "agent-memory-search-v1" : "agent-memory-context-v1";
	auto discovery = read_discovery(data_dir);
	if (!discovery) {
		return refuse(agent_memory_adapter::error_output(discovery.error()));
	}
	auto connection = connect_loopback(discovery->port);
	if (!connection) {
		return refuse(error_from_io(connection.error()));
	}
	if (auto timeouts = set_io_timeouts(connection->get()); !timeouts) {
		return refuse(error_from_io(timeouts.error()));
	}
	auto request = write_request(*discovery, operation);
	if (!request) {
		return refuse(invalid_request_error(request.error()));
	}
	// The size is checked before the newline is added, so the line sent can be one byte longer
	// than max_request_bytes.
	if (request->size() > max_request_bytes) {
		return refuse(agent_memory_adapter::error_output("agent-memory request too large"));
	}
	request->push_back('\n');
	if (auto sent = posix_io::write_all(connection->get(), *request, posix_io::WouldBlock::Fail); !sent) {
		return refuse(error_from_io(sent.error()));
	}
	// The extra byte lets check_reply tell a reply that is exactly at the cap from one that
	// exceeds it.
	auto reply = posix_io::read_up_to(connection->get(), max_reply_bytes + 1, posix_io::WouldBlock::Fail);
	if (!reply) {
		return refuse(error_from_io(reply.error()));
	}
	// The connection is closed before the reply is parsed, so the descriptor is not held during
	// decoding.
	connection = posix_io::UniqueFd();
	return check_reply(*reply, schema);
}

}  // namespace agent_memory_transport
