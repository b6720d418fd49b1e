/*
 * Decodes JSON-RPC request text, and builds and writes responses as one compact JSON line each.
 * Requests may carry unknown members and are decoded with a depth limit. Responses carry version
 * "2.0", the request's id, and either a result or an error object. Absent members are left out
 * when encoding, so each response shows only one of result and error.
 */
#include "mcp/json_rpc.hpp"

#include "posix_io/posix_io.hpp"

namespace mcp {

namespace {

// The message is the first level; skipped members are never built and nest as deep as they like.
constexpr std::size_t max_message_depth = 127;

}  // namespace

tl::expected<JsonRpcRequest, std::string> JsonRpcRequest::from_json_text(std::string_view text) {
	return strict_json::decode_text<JsonRpcRequest>(text, strict_json::UnknownMembers::Skip, max_message_depth);
}

JsonRpcResponse result_response(strict_json::Value id, strict_json::Value result) {
	// The request's id is echoed back unchanged, so the caller can match the response to its
	// request.
	return JsonRpcResponse{"2.0", strict_json::OrderedValue(std::move(id)), std::move(result), std::nullopt};
}

JsonRpcResponse error_response(strict_json::Value id, std::int64_t code, std::string message) {
	strict_json::Value error = strict_json::Value::object();
	// The error object carries only code and message members.
	error["code"] = code;
	error["message"] = std::move(message);
	return JsonRpcResponse{"2.0", strict_json::OrderedValue(std::move(id)), std::nullopt, std::move(error)};
}

std::string response_line(const JsonRpcResponse& response) {
	std::string line = strict_json::write_compact(strict_json::to_json(response, strict_json::AbsentMembers::Omit));
	// The trailing newline ends the message, giving one response per line.
	line.push_back('\n');
	return line;
}

tl::expected<void, std::string> write_response(int output_fd, const JsonRpcResponse& response) {
	// A would-block condition is waited out, not treated as a failure.
	return posix_io::write_all(output_fd, response_line(response), posix_io::WouldBlock::Wait);
}

}  // namespace mcp
