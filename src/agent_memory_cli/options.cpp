/*
 * Turns the arguments after the command word into a search or context record. parse_args walks the
 * list once. Any argument starting with '-', except --json and --all-projects, takes the next
 * argument as its value. The command's apply function then handles the pair: it tries the shared
 * scope and time options first, then its own options. The first refusal becomes a UsageError
 * carrying that message. Scalar options may be given once, list options may repeat, and numbers
 * are plain decimal with an optional sign. Values are stored as given, with no range or emptiness
 * checks here.
 */
#include <charconv>
#include <type_traits>

#include "agent_memory_cli/agent_memory_cli.hpp"

namespace agent_memory_cli {

namespace {

Applied refuse(std::string message) {
	return tl::unexpected(std::move(message));
}

std::string with_arg(std::string_view format_head, std::string_view arg, std::string_view format_tail = "") {
	return std::string(format_head) + std::string(arg) + std::string(format_tail);
}

// An empty string does not count as digits, so "+" or "-" alone is refused.
bool is_digits(std::string_view text) {
	return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <class Integer>
std::optional<Integer> parse_decimal(std::string_view text) {
	Integer value{};
	// from_chars reports out-of-range values, so "18446744073709551616" for a u64 yields nullopt.
	// The end check requires every byte to be consumed.
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	if (error != std::errc() || end != text.data() + text.size()) {
		return std::nullopt;
	}
	return value;
}

// Decimal digits after an optional plus, or a minus where the type has a sign.
template <class Integer>
std::optional<Integer> parse_number(std::string_view value) {
	// For an unsigned type a leading minus is not treated as a sign, so "-1" keeps its minus and
	// fails is_digits. Example: "+42" leaves digits "42" and parses to 42. For int64, "-7" is
	// passed whole to from_chars.
	const bool has_sign = value.starts_with('+') || (std::is_signed_v<Integer> && value.starts_with('-'));
	std::string_view digits = has_sign ? value.substr(1) : value;
	if (!is_digits(digits)) {
		return std::nullopt;
	}
	// from_chars reads a minus but not a plus.
	return parse_decimal<Integer>(value.starts_with('-') ? value : digits);
}

// A number given once; a second one is refused before its value is read.
template <class Integer>
Applied set_number_option(std::string_view option, std::optional<Integer>& field, std::string_view value) {
	// The repeat check comes before parsing, so "--limit 5 --limit x" reports the repetition, not
	// the bad value.
	if (field) {
		return refuse(with_arg("", option, " provided more than once"));
	}
	auto parsed = parse_number<Integer>(value);
	if (!parsed) {
		return refuse(with_arg("invalid value for ", option));
	}
	field = parsed;
	return {};
}

bool takes_value(std::string_view arg) {
	// This matches any '-' argument except the two flags, including a lone "-" and unknown
	// options. So "--bogus x" consumes x before being refused as unknown.
	return !arg.empty() && arg.front() == '-' && arg != "--json" && arg != "--all-projects";
}

// Options that `search` and `context` share; nothing when `arg` is none of them.
template <class Input>
std::optional<Applied> apply_shared_option(ParseState<Input>& state, std::string_view arg,
                                           std::optional<std::string>& value) {
	Input& in = state.input;
	if (arg == "--json") {
		return set_flag_option(arg, state.json);
	}
	if (arg == "--all-projects") {
		return set_flag_option(arg, in.all_projects);
	}
	// Options that need a value are only matched when a value was taken. In context, a bare word
	// arrives here without one and ends in the unknown-option refusal.
	if (!value) {
		return std::nullopt;
	}
	if (arg == "--project") {
		// --project reuses the once-only string setter, so a second --project is refused.
		return set_cursor_option(arg, in.project_key, std::move(*value));
	}
	if (arg == "--agent") {
		return push_repeated_value(arg, in.agent_sources, std::move(*value));
	}
	if (arg == "--user") {
		return push_repeated_value(arg, in.user_keys, std::move(*value));
	}
	if (arg == "--team") {
		return push_repeated_value(arg, in.team_keys, std::move(*value));
	}
	if (arg == "--org") {
		return push_repeated_value(arg, in.org_keys, std::move(*value));
	}
	if (arg == "--start-us") {
		return parse_i64_option(arg, in.start_timestamp_us, *value);
	}
	if (arg == "--end-us") {
		return parse_i64_option(arg, in.end_timestamp_us, *value);
	}
	return std::nullopt;
}

template <class Input, class ApplyOption, class MakeCommand>
CliCommand parse_args(std::vector<std::string> args, ApplyOption apply_option, MakeCommand make_command) {
	ParseState<Input> state;
	for (std::size_t i = 0; i < args.size(); ++i) {
		const std::string& arg = args[i];
		std::optional<std::string> value;
		if (takes_value(arg)) {
			// The next argument counts as an option only if it starts with "--". A single-dash
			// word is taken as the value, so "--start-us -5" works. Example: ["--limit", "--json"]
			// gives "--limit requires a value".
			const bool next_is_option = i + 1 < args.size() && args[i + 1].size() >= 2 && args[i + 1].starts_with("--");
			if (i + 1 == args.size() || next_is_option) {
				return CliCommand{CliCommand::UsageError{with_arg("", arg, " requires a value")}};
			}
			// The value is moved out and i is advanced past it, so the loop does not read it again
			// as an argument.
			value = std::move(args[++i]);
		}
		if (auto applied = apply_option(state, arg, std::move(value)); !applied) {
			return CliCommand{CliCommand::UsageError{std::move(applied.error())}};
		}
	}
	// Reaching this point means every argument was applied. Required fields are not checked, so an
	// empty query still makes a command.
	return CliCommand{make_command(std::move(state))};
}

}  // namespace

Applied push_repeated_value(std::string_view, std::vector<std::string>& list, std::string value) {
	// Lists accept any number of values, including duplicates; the 10-item cap is enforced in
	// validate_list.
	list.push_back(std::move(value));
	return {};
}

Applied parse_u64_option(std::string_view option, std::optional<std::uint64_t>& field, std::string_view value) {
	return set_number_option(option, field, value);
}

Applied parse_i64_option(std::string_view option, std::optional<std::int64_t>& field, std::string_view value) {
	return set_number_option(option, field, value);
}

Applied set_cursor_option(std::string_view option, std::optional<std::string>& field, std::string value) {
	if (field) {
		return refuse(with_arg("", option, " provided more than once"));
	}
	field = std::move(value);
	return {};
}

Applied set_flag_option(std::string_view option, bool& flag) {
	// A flag given twice is refused. Nothing here sets a flag back to false.
	if (flag) {
		return refuse(with_arg("invalid or repeated ", option));
	}
	flag = true;
	return {};
}

// An empty value does not count as given, so it may be replaced.
Applied set_positional_query(std::string_view, std::string& field, std::string value) {
	// Example: "--query '' --query x" ends with x, because the empty first value does not count.
	// Two bare words "a b" are refused at b.
	if (!field.empty()) {
		return refuse("value provided more than once");
	}
	field = std::move(value);
	return {};
}

Applied apply_search_option(ParseState<AgentMemorySearchInput>& state, std::string_view arg,
                            std::optional<std::string> value) {
	// Any argument that does not start with '-', including the empty string, is taken as the
	// query.
	if (arg.empty() || arg.front() != '-') {
		return set_positional_query(arg, state.input.query, std::string(arg));
	}
	if (auto shared = apply_shared_option(state, arg, value)) {
		return *shared;
	}
	if (value) {
		if (arg == "--query") {
			return set_positional_query(arg, state.input.query, std::move(*value));
		}
		if (arg == "--limit") {
			return parse_u64_option(arg, state.input.limit, *value);
		}
		if (arg == "--cursor") {
			return set_cursor_option(arg, state.input.cursor, std::move(*value));
		}
	}
	// Reached by unknown options and by context-only options such as --before.
	return refuse(with_arg("unknown search option: ", arg));
}

Applied apply_context_option(ParseState<AgentMemoryContextInput>& state, std::string_view arg,
                             std::optional<std::string> value) {
	// Context has no positional argument, so a bare word falls through to the refusal below.
	if (auto shared = apply_shared_option(state, arg, value)) {
		return *shared;
	}
	if (value) {
		if (arg == "--generation") {
			// The three identifiers reuse set_positional_query, so each may be given only once,
			// unless the earlier value was empty.
			return set_positional_query(arg, state.input.generation, std::move(*value));
		}
		if (arg == "--document-id") {
			return set_positional_query(arg, state.input.document_id, std::move(*value));
		}
		if (arg == "--content-hash") {
			return set_positional_query(arg, state.input.content_hash, std::move(*value));
		}
		if (arg == "--before") {
			return parse_u64_option(arg, state.input.before, *value);
		}
		if (arg == "--after") {
			return parse_u64_option(arg, state.input.after, *value);
		}
	}
	return refuse(with_arg("unknown context option: ", arg));
}

CliCommand parse_search_args(std::vector<std::string> args) {
	return parse_args<AgentMemorySearchInput>(std::move(args), apply_search_option, [](auto state) {
		return CliCommand::Search{std::move(state.input), state.json};
	});
}

CliCommand parse_context_args(std::vector<std::string> args) {
	return parse_args<AgentMemoryContextInput>(std::move(args), apply_context_option, [](auto state) {
		return CliCommand::Context{std::move(state.input), state.json};
	});
}

}  // namespace agent_memory_cli
