/*
 * Feeds one NUL-separated argument list to both the search parser and the context parser. Each
 * result must be a usage error whose message is a known form naming a typed argument, or a parsed
 * command. A parsed command's input, spelled out again in canonical options, must parse to the
 * same record. When every argument is UTF-8, validation, error output and writing the input are
 * also run.
 */
#include <algorithm>
#include <vector>

#include "agent_memory_adapter/agent_memory_adapter.hpp"
#include "agent_memory_cli/agent_memory_cli.hpp"
#include "fuzz_support.hpp"

namespace {

using agent_memory_cli::CliCommand;

// Arguments as the process receives them: NUL bytes cannot occur inside one.
std::vector<std::string> split_arguments(std::string_view bytes) {
	// Empty input gives no arguments, not one empty argument.
	std::vector<std::string> args;
	if (bytes.empty()) {
		return args;
	}
	std::size_t start = 0;
	for (;;) {
		const std::size_t end = bytes.find('\0', start);
		// For the last piece end is npos, and substr clamps the over-long count to the rest of the
		// text. Example: "a\0\0b" gives "a", "" and "b", and a trailing NUL gives a trailing empty
		// argument.
		args.emplace_back(bytes.substr(start, end - start));
		if (end == std::string_view::npos) {
			return args;
		}
		start = end + 1;
	}
}

bool names_an_argument(std::string_view message, std::string_view head, std::string_view tail,
                       const std::vector<std::string>& args) {
	// Checking the size first keeps the length computed below from wrapping.
	if (message.size() < head.size() + tail.size() || !message.starts_with(head) || !message.ends_with(tail)) {
		return false;
	}
	// Example: "--limit requires a value" with tail " requires a value" leaves "--limit", which
	// must be one of the arguments.
	const std::string_view named = message.substr(head.size(), message.size() - head.size() - tail.size());
	return std::find(args.begin(), args.end(), named) != args.end();
}

// Every usage error is one of the known messages, naming an argument as typed.
void require_known_message(std::string_view message, std::string_view command, const std::vector<std::string>& args) {
	// The unknown-option message names the command, so it differs between search and context.
	const std::string unknown = "unknown " + std::string(command) + " option: ";
	// Only the first form names no argument, and it must match exactly.
	const bool known = message == "value provided more than once" ||
	                   names_an_argument(message, "", " requires a value", args) ||
	                   names_an_argument(message, unknown, "", args) ||
	                   names_an_argument(message, "", " provided more than once", args) ||
	                   names_an_argument(message, "invalid value for ", "", args) ||
	                   names_an_argument(message, "invalid or repeated ", "", args);
	fuzz_support::require(known, "usage error message", message);
}

// A value that begins with "--" cannot follow its option, so such records have no command line.
bool has_option_like_value(const strict_json::OrderedValue& record) {
	for (const auto& [key, member] : record.items()) {
		// A scalar member is wrapped in a one-element array, so lists and single values are
		// scanned alike.
		const auto values = member.is_array() ? member : strict_json::OrderedValue::array({member});
		for (const auto& value : values) {
			if (value.is_string() && value.get_ref<const std::string&>().starts_with("--")) {
				return true;
			}
		}
	}
	return false;
}

// An absent value adds neither the option nor a value.
void append_option(std::vector<std::string>& args, std::string option, const std::optional<std::string>& value) {
	if (value) {
		args.push_back(std::move(option));
		args.push_back(*value);
	}
}

template <class T>
std::optional<std::string> number_text(const std::optional<T>& value) {
	// Numbers are spelled with std::to_string, for example 42 as "42".
	return value ? std::optional(std::to_string(*value)) : std::nullopt;
}

std::optional<std::string> required_text(const std::string& value) {
	// An empty required string counts as absent, so its option is left out.
	return value.empty() ? std::nullopt : std::optional(value);
}

// The options that both commands share, one canonical spelling each.
template <class Input>
std::vector<std::string> shared_arguments(const Input& input, bool json) {
	std::vector<std::string> args;
	append_option(args, "--project", input.project_key);
	// Each list element becomes its own option and value pair, in list order.
	const std::pair<const char*, const std::vector<std::string>*> lists[] = {
	    {"--agent", &input.agent_sources},
	    {"--user", &input.user_keys},
	    {"--team", &input.team_keys},
	    {"--org", &input.org_keys},
	};
	for (const auto& [option, values] : lists) {
		for (const auto& value : *values) {
			append_option(args, option, value);
		}
	}
	append_option(args, "--start-us", number_text(input.start_timestamp_us));
	append_option(args, "--end-us", number_text(input.end_timestamp_us));
	// Flags are added only when set.
	if (input.all_projects) {
		args.push_back("--all-projects");
	}
	if (json) {
		args.push_back("--json");
	}
	return args;
}

std::vector<std::string> command_line_for(const CliCommand::Search& search) {
	auto args = shared_arguments(search.input, search.json);
	append_option(args, "--query", required_text(search.input.query));
	append_option(args, "--limit", number_text(search.input.limit));
	append_option(args, "--cursor", search.input.cursor);
	return args;
}

std::vector<std::string> command_line_for(const CliCommand::Context& context) {
	auto args = shared_arguments(context.input, context.json);
	append_option(args, "--generation", required_text(context.input.generation));
	append_option(args, "--document-id", required_text(context.input.document_id));
	append_option(args, "--content-hash", required_text(context.input.content_hash));
	append_option(args, "--before", number_text(context.input.before));
	append_option(args, "--after", number_text(context.input.after));
	return args;
}

// A parsed command, spelled out again in canonical options, parses to the same record.
template <class Parsed, class Parse>
void require_reparse_equal(const Parsed& parsed, Parse parse) {
	// The record is written once and compared with the reparsed command's record.
	const auto record = parsed.input.write_json();
	if (has_option_like_value(record)) {
		return;
	}
	const auto args = command_line_for(parsed);
	auto again = parse(args);
	// get_if is null when the reparse gives a usage error or the other command kind.
	auto* same = std::get_if<Parsed>(&again.kind);
	// Both the json flag and the written input must match.
	if (same == nullptr || same->json != parsed.json || same->input.write_json() != record) {
		// Arguments need not be UTF-8 here, so the record is shown with replacements.
		fuzz_support::fail("canonical command line parses to the same record",
		                   record.dump(-1, ' ', false, strict_json::OrderedValue::error_handler_t::replace));
	}
}

template <class Parsed, class Parse, class Validate>
void check_command(const std::vector<std::string>& args, std::string_view command, Parse parse, Validate validate,
                   bool valid_utf8) {
	// Each command sees the whole argument list.
	CliCommand result = parse(args);
	if (auto* error = std::get_if<CliCommand::UsageError>(&result.kind)) {
		require_known_message(error->message, command, args);
		return;
	}
	auto* parsed = std::get_if<Parsed>(&result.kind);
	// The only results allowed are a usage error and the expected command kind.
	fuzz_support::require(parsed != nullptr, "parse result kind");
	// The reparse check runs whether or not the arguments are UTF-8.
	require_reparse_equal(*parsed, parse);
	// The entry refuses arguments that are not UTF-8; past it, validation and the request body never fail.
	if (valid_utf8) {
		// Validation gets a clone, so parsed->input can still be written afterwards.
		if (auto valid = validate(parsed->input.clone()); !valid) {
			(void)agent_memory_adapter::error_output(valid.error());
		}
		(void)strict_json::write_compact(parsed->input.write_json());
	}
}

}  // namespace

// The arguments after `search` or `context`, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	const auto args = split_arguments(fuzz_support::as_text(data, size));
	// Computed once and shared by both commands.
	const bool valid_utf8 = std::all_of(args.begin(), args.end(), unicode_text::is_valid_utf8);
	// The same arguments are parsed as a search and then as a context.
	check_command<CliCommand::Search>(args, "search", agent_memory_cli::parse_search_args,
	                                  agent_memory_adapter::build_search_request, valid_utf8);
	check_command<CliCommand::Context>(args, "context", agent_memory_cli::parse_context_args,
	                                   agent_memory_adapter::build_context_request, valid_utf8);
	return 0;
}
