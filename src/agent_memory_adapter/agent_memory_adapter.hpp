#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_memory_adapter/agent_memory_records.hpp"
#include "strict_json/strict_json.hpp"

namespace agent_memory_adapter {

// A typed error document: `code`, `message`, `schema_version` "agent-memory-error-v1".
strict_json::Value error_output(std::string_view message);

// Local checks before anything goes to the owner: success, or the first failure message.
tl::expected<void, std::string> build_search_request(AgentMemorySearchInput input);
tl::expected<void, std::string> build_context_request(AgentMemoryContextInput input);

tl::expected<void, std::string> validate_text(std::string value, std::size_t max_chars, std::string_view field);
tl::expected<void, std::string> validate_list(std::vector<std::string> items, std::size_t max_chars,
                                              std::string_view field);
tl::expected<void, std::string> validate_scope(std::optional<std::string> project_key, bool all_projects);
tl::expected<void, std::string> validate_time_range(std::optional<std::int64_t> start_timestamp_us,
                                                    std::optional<std::int64_t> end_timestamp_us);

}  // namespace agent_memory_adapter
