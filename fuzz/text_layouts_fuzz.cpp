/*
 * Parses fuzz bytes as a JSON document, renders it in both the search and the context text
 * layouts, and checks that each result is terminal-safe and has exactly the line feeds and tabs
 * predicted by counting over the document's own fields. The lookup helpers are loose: a
 * non-object, a missing key or a value of the wrong type yields null, an empty list or an empty
 * string instead of a failure. Any document that parses, even a bare number, therefore reaches
 * both renderers.
 */
#include <algorithm>

#include "agent_memory_cli/agent_memory_cli.hpp"
#include "fuzz_support.hpp"

namespace {

using strict_json::Value;

std::size_t count_byte(std::string_view text, char byte) {
	return static_cast<std::size_t>(std::count(text.begin(), text.end(), byte));
}

const Value* member(const Value& object, const char* key) {
	if (!object.is_object()) {
		return nullptr;
	}
	auto found = object.find(key);
	return found == object.end() ? nullptr : &*found;
}

// The empty array is a function-local static, so the returned reference stays valid after the
// call; a missing or non-array member iterates zero times.
const Value& list(const Value& object, const char* key) {
	static const Value empty = Value::array();
	const Value* value = member(object, key);
	return value && value->is_array() ? *value : empty;
}

std::string_view text_of(const Value& object, const char* key) {
	const Value* value = member(object, key);
	return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : std::string_view();
}

// Lines of the search layout: single-line fields never add one.
std::size_t search_lines(const Value& output) {
	// Two line feeds come before any group. Each group adds two, and each result adds two, or
	// three when it has a non-empty snippet. Example: one group with a snippet-less result and a
	// result with a snippet, plus has_more_candidates true: 2 + 2 + 2 + 3 + 2 = 11.
	std::size_t lines = 2;
	for (const Value& group : list(output, "session_groups")) {
		lines += 2;
		for (const Value& result : list(group, "results")) {
			lines += text_of(result, "snippet").empty() ? 2 : 3;
		}
	}
	const Value* more = member(output, "has_more_candidates");
	// A missing member adds nothing; only a value comparing equal to true adds the last two lines.
	return lines + (more && *more == true ? 2 : 0);
}

// Only the line feeds and tabs of the items' texts reach the context layout as such.
std::pair<std::size_t, std::size_t> context_line_feeds_and_tabs(const Value& output) {
	// The layout itself gives one line feed. Each item adds two plus one for every line feed in
	// its text, and each tab in its text stays a tab. Example: texts "a\nb" and "c\td" give 1 + 3
	// + 2 = 6 line feeds and 1 tab.
	std::size_t line_feeds = 1;
	std::size_t tabs = 0;
	for (const Value& item : list(output, "items")) {
		const std::string_view text = text_of(item, "text");
		line_feeds += 2 + count_byte(text, '\n');
		tabs += count_byte(text, '\t');
	}
	return {line_feeds, tabs};
}

}  // namespace

// An owner's output document, rendered in both text layouts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	auto document = strict_json::parse(fuzz_support::as_text(data, size));
	if (!document) {
		return 0;
	}
	const Value& output = document->value;

	const std::string search = agent_memory_cli::render_search_text(output);
	fuzz_support::require_terminal_safe(search, "search layout");
	fuzz_support::require(count_byte(search, '\t') == 0, "search layout has no tab", search);
	fuzz_support::require(count_byte(search, '\n') == search_lines(output), "search layout lines", search);

	const std::string context = agent_memory_cli::render_context_text(output);
	fuzz_support::require_terminal_safe(context, "context layout");
	const auto [line_feeds, tabs] = context_line_feeds_and_tabs(output);
	fuzz_support::require(count_byte(context, '\n') == line_feeds, "context layout lines", context);
	fuzz_support::require(count_byte(context, '\t') == tabs, "context layout tabs", context);
	return 0;
}
