/*
 * Runs the two agent-memory tools for tools/call. handle_tool decodes the arguments into the
 * tool's input record and validates a clone through the adapter's request builder. It then sends
 * the original decoded record to call_owner with the configured data directory. Each outcome,
 * whether a decode, validation or transport failure or a success, becomes a result response. That
 * response holds one text content item of compact JSON, with isError set on failure. SearchTool
 * and ContextTool supply only the input type, the decode message and the validator.
 */
#include "mcp/tool_calls.hpp"

#include <string_view>

#include "agent_memory_adapter/agent_memory_adapter.hpp"
#include "agent_memory_transport/agent_memory_transport.hpp"
#include "config/config.hpp"

namespace mcp {

namespace {

using strict_json::Value;

struct SearchTool {
	using Input = AgentMemorySearchInput;
	static constexpr std::string_view decode_failure = "invalid search_agent_memory arguments";
	// The copy is consumed by the builder; only its success or error is kept, and the built
	// request is dropped.
	static tl::expected<void, std::string> validate(Input copy) {
		return agent_memory_adapter::build_search_request(std::move(copy));
	}
};

struct ContextTool {
	using Input = AgentMemoryContextInput;
	static constexpr std::string_view decode_failure = "invalid get_agent_memory_context arguments";
	static tl::expected<void, std::string> validate(Input copy) {
		return agent_memory_adapter::build_context_request(std::move(copy));
	}
};

Value tool_result(const Value& document, bool is_error) {
	Value content_item = {{"type", "text"}, {"text", strict_json::write_compact(document)}};
	Value result = Value::object();
	result["content"] = Value::array({std::move(content_item)});
	if (is_error) {
		// A success result carries only "content"; "isError" appears only on failure.
		result["isError"] = true;
	}
	return result;
}

// The same road as the command line: validate a copy, send the record exactly as decoded.
template <class Tool>
JsonRpcResponse handle_tool(Value id, const Value& arguments) {
	auto input = Tool::Input::from_json_value(arguments);
	if (!input) {
		// The decoder's own message is replaced by the fixed decode_failure text.
		return tool_error_result(std::move(id), agent_memory_adapter::error_output(Tool::decode_failure));
	}
	// Cloning keeps *input whole, so the record sent below is the decoded one, not what validation
	// built.
	if (auto valid = Tool::validate(input->clone()); !valid) {
		return tool_error_result(std::move(id), agent_memory_adapter::error_output(valid.error()));
	}
	auto answer = agent_memory_transport::call_owner(config::data_dir(), AgentMemoryOperation(std::move(*input)));
	if (!answer) {
		// The transport's error is already a document and goes into the result unchanged.
		return tool_error_result(std::move(id), answer.error());
	}
	return tool_success_result(std::move(id), *answer);
}

}  // namespace

JsonRpcResponse handle_search_tool(Value id, const Value& arguments) {
	return handle_tool<SearchTool>(std::move(id), arguments);
}

JsonRpcResponse handle_context_tool(Value id, const Value& arguments) {
	return handle_tool<ContextTool>(std::move(id), arguments);
}

JsonRpcResponse tool_success_result(Value id, const Value& document) {
	return result_response(std::move(id), tool_result(document, false));
}

JsonRpcResponse tool_error_result(Value id, const Value& error_document) {
	return result_response(std::move(id), tool_result(error_document, true));
}

}  // namespace mcp
