/*
 * Declares the records exchanged with the owner process and how each one maps to JSON. A client
 * reads AgentMemoryDiscovery from a file and validates it. It then sends one
 * AgentMemoryTransportRequest carrying the discovered token and decodes one
 * AgentMemoryTransportResponse. The RecordLayout specializations name each JSON member and say
 * whether it must be present. The size constants bound the discovery file, the encoded request and
 * the reply.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent_memory_adapter/agent_memory_records.hpp"
#include "strict_json/strict_json.hpp"

// The endpoint that the owner publishes in its discovery file.
struct AgentMemoryDiscovery {
	std::uint32_t protocol_version = 0;
	std::string host;
	std::uint16_t port = 0;
	std::uint32_t process_id = 0;
	// Copied into every request; validate_discovery accepts only 64 hexadecimal digits.
	std::string token;

	static tl::expected<AgentMemoryDiscovery, std::string> from_json_bytes(std::string_view bytes);
};

struct AgentMemoryTransportRequest {
	std::uint32_t protocol_version = 1;
	std::string token;
	std::string operation;
	strict_json::OrderedValue input;
};

struct AgentMemoryTransportResponse {
	std::uint32_t protocol_version = 0;
	bool ok = false;
	// check_reply expects exactly one of these to be present, agreeing with ok, and refuses any
	// other combination.
	std::optional<strict_json::Value> output;
	std::optional<strict_json::Value> error;

	static tl::expected<AgentMemoryTransportResponse, std::string> from_json_bytes(std::string_view bytes);
};

namespace strict_json {

template <>
struct RecordLayout<AgentMemoryDiscovery> {
	using R = AgentMemoryDiscovery;
	// All five members are Required, so a discovery document that lacks any of them fails to
	// decode.
	static constexpr std::array<Field<R>, 5> fields{{
	    {"protocol_version", &R::protocol_version, Presence::Required},
	    {"host", &R::host, Presence::Required},
	    {"port", &R::port, Presence::Required},
	    {"process_id", &R::process_id, Presence::Required},
	    {"token", &R::token, Presence::Required},
	}};
};

template <>
struct RecordLayout<AgentMemoryTransportRequest> {
	using R = AgentMemoryTransportRequest;
	static constexpr std::array<Field<R>, 4> fields{{
	    {"protocol_version", &R::protocol_version, Presence::Required},
	    {"token", &R::token, Presence::Required},
	    {"operation", &R::operation, Presence::Required},
	    {"input", &R::input, Presence::Required},
	}};
};

template <>
struct RecordLayout<AgentMemoryTransportResponse> {
	using R = AgentMemoryTransportResponse;
	// output and error are Defaulted, so a reply may leave out whichever one does not apply.
	static constexpr std::array<Field<R>, 4> fields{{
	    {"protocol_version", &R::protocol_version, Presence::Required},
	    {"ok", &R::ok, Presence::Required},
	    {"output", &R::output, Presence::Defaulted},
	    {"error", &R::error, Presence::Defaulted},
	}};
};

}  // namespace strict_json

namespace agent_memory_transport {

inline constexpr std::size_t max_discovery_bytes = 4096;
inline constexpr std::size_t max_request_bytes = 32768;
// Reads ask for one byte more than this, so a reply of 524289 bytes or longer is seen as too large
// instead of being cut short.
inline constexpr std::size_t max_reply_bytes = 524288;

tl::expected<AgentMemoryDiscovery, std::string> read_discovery(const std::filesystem::path& data_dir);
tl::expected<void, std::string> validate_discovery(const AgentMemoryDiscovery& discovery);

// The owner's output document, or an error document (the client's own or the owner's, unchanged).
tl::expected<strict_json::Value, strict_json::Value> call_owner(const std::filesystem::path& data_dir,
                                                                AgentMemoryOperation operation);

bool has_schema_version(const strict_json::Value& value, std::string_view expected);
bool is_error_document(const strict_json::Value& value);

strict_json::Value error_from_io(std::string_view cause);
strict_json::Value invalid_request_error(std::string_view cause);
strict_json::Value invalid_response_error(std::string_view cause);

}  // namespace agent_memory_transport
