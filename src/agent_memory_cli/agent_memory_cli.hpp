#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_memory_adapter/agent_memory_records.hpp"
#include "strict_json/strict_json.hpp"

namespace agent_memory_cli {

extern const std::string_view usage_text;

// Status for output that could not be written; never a success.
inline constexpr int exit_output_failure = 6;
// Status for a command that ran out of memory, as for any other service failure.
inline constexpr int exit_service_failure = 6;

struct CliCommand {
	struct Help {};
	struct Mcp {};
	struct Search {
		AgentMemorySearchInput input;
		bool json = false;
	};
	struct Context {
		AgentMemoryContextInput input;
		bool json = false;
	};
	struct UsageError {
		std::string message;
	};
	std::variant<Help, Mcp, Search, Context, UsageError> kind;
};

// Runs one command and returns its exit status. Memory that runs out ends the process at once with
// status 6, with a short message on standard error unless the command is `mcp`.
int run(std::vector<std::string> args);

// The message, a blank line and the usage text on standard error; status 2.
int print_usage_error(std::string_view message);

// ---- options of `search` and `context` -------------------------------------------------------

template <class Input>
struct ParseState {
	Input input;
	bool json = false;
};

using Applied = tl::expected<void, std::string>;

CliCommand parse_search_args(std::vector<std::string> args);
CliCommand parse_context_args(std::vector<std::string> args);
Applied apply_search_option(ParseState<AgentMemorySearchInput>& state, std::string_view arg,
                            std::optional<std::string> value);
Applied apply_context_option(ParseState<AgentMemoryContextInput>& state, std::string_view arg,
                             std::optional<std::string> value);

Applied push_repeated_value(std::string_view option, std::vector<std::string>& list, std::string value);
Applied parse_u64_option(std::string_view option, std::optional<std::uint64_t>& field, std::string_view value);
Applied parse_i64_option(std::string_view option, std::optional<std::int64_t>& field, std::string_view value);
Applied set_cursor_option(std::string_view option, std::optional<std::string>& field, std::string value);
Applied set_flag_option(std::string_view option, bool& flag);
Applied set_positional_query(std::string_view option, std::string& field, std::string value);

// ---- errors and terminal safety --------------------------------------------------------------

std::string sanitize_terminal_text(std::string_view text);
std::string sanitize_single_line(std::string_view text);
int exit_status_for_code(const strict_json::Value& document);
int report_error(strict_json::Value document, bool json);

// ---- the request and its output --------------------------------------------------------------

std::string render_search_text(const strict_json::Value& output);
std::string render_context_text(const strict_json::Value& output);
int execute_and_render(AgentMemoryOperation operation, bool json, bool search);

}  // namespace agent_memory_cli
