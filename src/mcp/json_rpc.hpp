#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "strict_json/strict_json.hpp"

namespace mcp {

// One message as read from a line. The two optional members count null as absent.
struct JsonRpcRequest {
	std::string jsonrpc;  // any text; never examined
	std::optional<strict_json::Value> id;  // absent: a notification
	std::string method;
	std::optional<strict_json::Value> params;

	// Object by key, other members skipped, or an array of exactly four by position.
	static tl::expected<JsonRpcRequest, std::string> from_json_text(std::string_view text);
};

// One line written back: exactly one of `result` and `error`.
struct JsonRpcResponse {
	std::string jsonrpc = "2.0";
	strict_json::OrderedValue id;  // written even when null
	std::optional<strict_json::Value> result;
	std::optional<strict_json::Value> error;
};

inline constexpr std::int64_t parse_error_code = -32700;
inline constexpr std::int64_t method_not_found_code = -32601;
inline constexpr std::int64_t invalid_params_code = -32602;

JsonRpcResponse result_response(strict_json::Value id, strict_json::Value result);
JsonRpcResponse error_response(strict_json::Value id, std::int64_t code, std::string message);

// The response as one compact line, line feed included.
std::string response_line(const JsonRpcResponse& response);

// Writes the line in one go; nothing is buffered, so nothing is left to flush.
tl::expected<void, std::string> write_response(int output_fd, const JsonRpcResponse& response);

}  // namespace mcp

namespace strict_json {

template <>
struct RecordLayout<mcp::JsonRpcRequest> {
	using R = mcp::JsonRpcRequest;
	static constexpr std::array<Field<R>, 4> fields{{
	    {"jsonrpc", &R::jsonrpc, Presence::Required},
	    {"id", &R::id, Presence::Defaulted},
	    {"method", &R::method, Presence::Required},
	    {"params", &R::params, Presence::Defaulted},
	}};
};

template <>
struct RecordLayout<mcp::JsonRpcResponse> {
	using R = mcp::JsonRpcResponse;
	static constexpr std::array<Field<R>, 4> fields{{
	    {"jsonrpc", &R::jsonrpc, Presence::Required},
	    {"id", &R::id, Presence::Required},
	    {"result", &R::result, Presence::Defaulted},
	    {"error", &R::error, Presence::Defaulted},
	}};
};

}  // namespace strict_json
