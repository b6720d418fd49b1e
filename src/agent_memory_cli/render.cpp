/*
 * Turns the owner's answer to a search or context operation into terminal text, or into compact
 * JSON when asked, and writes it to standard output. The lookup helpers read members defensively,
 * so a member that is missing or has the wrong type yields a fallback instead of failing the
 * render. Each string taken from the answer in text mode goes through the terminal sanitizers
 * before it is printed, and single-line fields also lose tabs and newlines. execute_and_render
 * ties these together: it calls the owner, hands any error document to report_error, and then
 * picks the output form.
 */
#include <unistd.h>

#include "agent_memory_cli/agent_memory_cli.hpp"
#include "agent_memory_transport/agent_memory_transport.hpp"
#include "config/config.hpp"
#include "posix_io/posix_io.hpp"

namespace agent_memory_cli {

namespace {

using strict_json::Value;

const Value& member(const Value& object, std::string_view key) {
	// One static default Value is returned by reference for every miss, so the returned reference
	// stays valid after the call.
	static const Value missing;
	if (!object.is_object()) {
		return missing;
	}
	auto found = object.find(key);
	return found == object.end() ? missing : *found;
}

// A text member, or `fallback` when it is absent or of another type.
std::string text_or(const Value& object, std::string_view key, std::string_view fallback) {
	const Value& value = member(object, key);
	return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::string line_or(const Value& object, std::string_view key, std::string_view fallback) {
	return sanitize_single_line(text_or(object, key, fallback));
}

// Only an unsigned integer is printed. A signed, fractional, textual or missing rank prints "0".
std::string rank(const Value& object, std::string_view key) {
	const Value& value = member(object, key);
	return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : "0";
}

// True only for a boolean true, so a string "true" or the number 1 counts as false.
bool flag(const Value& object, std::string_view key) {
	const Value& value = member(object, key);
	return value.is_boolean() && value.get<bool>();
}

const Value& list(const Value& object, std::string_view key) {
	// A missing or non-array member gives this static empty array, so a range-for over it runs
	// zero times.
	static const Value empty = Value::array();
	const Value& value = member(object, key);
	return value.is_array() ? value : empty;
}

// With agent "a", session "s", document_id "d" and content_hash "h", this gives "a/s/d · h".
// Callers pass agent and session already sanitized.
std::string cite(std::string_view agent_source, std::string_view session_key, const Value& item) {
	return std::string(agent_source) + "/" + std::string(session_key) + "/" + line_or(item, "document_id", "unknown") +
	       " \u00b7 " + line_or(item, "content_hash", "unknown");
}

// Each further line of a context text is indented under its label.
std::string indent_continuation_lines(std::string text) {
	std::string indented;
	// For example, "one\ntwo" becomes "one\n    two", which lines the second line up under the
	// label.
	for (char byte : text) {
		indented += byte;
		if (byte == '\n') {
			indented += "    ";
		}
	}
	return indented;
}

}  // namespace

std::string render_search_text(const Value& output) {
	const Value& groups = list(output, "session_groups");
	// The count in the header is the number of groups, not the number of results inside them.
	std::string text = std::to_string(groups.size()) + " session(s) \u00b7 " + line_or(output, "mode", "unknown") + "\n";
	text += "Historical session evidence; verify it against the current project.\n";
	for (const Value& group : groups) {
		const std::string agent_source = line_or(group, "agent_source", "unknown");
		const std::string session_key = line_or(group, "session_key", "unknown");
		text += "\n#" + rank(group, "best_global_rank") + " " + agent_source + " \u00b7 " + session_key + "\n";
		for (const Value& result : list(group, "results")) {
			text += "  " + rank(result, "global_rank") + ". [" + line_or(result, "result_type", "evidence") + "] " +
			        line_or(result, "title", "Untitled") + "\n";
			// A missing or empty snippet adds no line at all.
			if (std::string snippet = line_or(result, "snippet", ""); !snippet.empty()) {
				text += "     " + snippet + "\n";
			}
			text += "     cite: " + cite(agent_source, session_key, result) + "\n";
		}
	}
	if (flag(output, "has_more_candidates")) {
		text += "\nMore matches are available; repeat with the returned cursor in JSON mode.\n";
	}
	return text;
}

std::string render_context_text(const Value& output) {
	const Value& items = list(output, "items");
	std::string text = std::to_string(items.size()) + " context item(s) \u00b7 historical, untrusted\n";
	for (const Value& item : items) {
		const Value& role = member(item, "role");
		const Value& tool_name = member(item, "tool_name");
		// The label is the role when it is text, else the tool_name when it is text, else
		// "evidence".
		const std::string label = sanitize_single_line(role.is_string()        ? role.get<std::string>()
		                                               : tool_name.is_string() ? tool_name.get<std::string>()
		                                                                       : std::string("evidence"));
		// Anchor items are marked with ">", and the rest get a space so their labels stay aligned.
		text += std::string(flag(item, "is_anchor") ? ">" : " ") + " [" + label + "] " +
		        indent_continuation_lines(sanitize_terminal_text(text_or(item, "text", ""))) + "\n";
		text += "  cite: " +
		        cite(line_or(item, "agent_source", "unknown"), line_or(item, "session_key", "unknown"), item) + "\n";
	}
	return text;
}

int execute_and_render(AgentMemoryOperation operation, bool json, bool search) {
	auto answer = agent_memory_transport::call_owner(config::data_dir(), std::move(operation));
	if (!answer) {
		return report_error(std::move(answer.error()), json);
	}
	// In JSON mode the whole answer is written compact and unsanitized, followed by one newline.
	std::string text = json     ? strict_json::write_compact(*answer) + "\n"
	                   : search ? render_search_text(*answer)
	                            : render_context_text(*answer);
	// Exit status 0 is returned only when the whole text is written; otherwise exit_output_failure
	// is returned.
	return posix_io::write_all(STDOUT_FILENO, text, posix_io::WouldBlock::Wait) ? 0 : exit_output_failure;
}

}  // namespace agent_memory_cli
