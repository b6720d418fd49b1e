#pragma once

#include "mcp/json_rpc.hpp"
#include "strict_json/strict_json.hpp"

namespace mcp {

// Each handler takes over the request id and only reads the arguments. Every failure of the tool
// comes back inside the result, marked isError; the response never carries a JSON-RPC error.
JsonRpcResponse handle_search_tool(strict_json::Value id, const strict_json::Value& arguments);
JsonRpcResponse handle_context_tool(strict_json::Value id, const strict_json::Value& arguments);

// The document goes back as the compact JSON text of a single text content item.
JsonRpcResponse tool_success_result(strict_json::Value id, const strict_json::Value& document);
JsonRpcResponse tool_error_result(strict_json::Value id, const strict_json::Value& error_document);

}  // namespace mcp
