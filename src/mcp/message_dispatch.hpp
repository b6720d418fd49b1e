#pragma once

#include <optional>
#include <string_view>

#include "mcp/json_rpc.hpp"
#include "strict_json/strict_json.hpp"

namespace mcp {

inline constexpr std::string_view protocol_version = "2024-11-05";

strict_json::Value initialize_result();
strict_json::Value tools_list_result();

// The answer to one trimmed, non-empty line; nothing for a notification.
std::optional<JsonRpcResponse> answer_message(std::string_view text);

}  // namespace mcp
