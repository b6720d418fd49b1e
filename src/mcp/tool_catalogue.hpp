#pragma once

#include <string_view>
#include <vector>

#include "strict_json/strict_json.hpp"

namespace mcp {

inline constexpr std::string_view search_tool_name = "search_agent_memory";
inline constexpr std::string_view context_tool_name = "get_agent_memory_context";

// The tool objects announced to agents, built afresh on each call: the search tool, then the context tool.
std::vector<strict_json::Value> tool_definitions();

}  // namespace mcp
