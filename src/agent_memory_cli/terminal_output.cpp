/*
 * Prepares untrusted text for a terminal and maps error documents to exit statuses.
 * sanitize_terminal_text swaps U+FFFD in for each scalar that unicode_text::is_terminal_unsafe
 * flags, and for each U+FFFD already present. sanitize_single_line applies that and then folds
 * tabs and newlines into spaces. report_error writes either the compact error document or its
 * sanitized message to standard error, then derives the status from the document's code.
 */
#include <unistd.h>

#include "agent_memory_cli/agent_memory_cli.hpp"
#include "posix_io/posix_io.hpp"
#include "unicode_text/unicode_text.hpp"

namespace agent_memory_cli {

std::string sanitize_terminal_text(std::string_view text) {
	std::string safe;
	safe.reserve(text.size());
	// Bytes that are not UTF-8 arrive as U+FFFD and are replaced too, never copied raw.
	unicode_text::for_each_scalar(text, [&](char32_t scalar, std::string_view bytes) {
		if (unicode_text::is_terminal_unsafe(scalar) || scalar == U'\uFFFD') {
			unicode_text::append_utf8(safe, U'\uFFFD');
		} else {
			safe.append(bytes);
		}
	});
	return safe;
}

std::string sanitize_single_line(std::string_view text) {
	std::string line = sanitize_terminal_text(text);
	// Working byte by byte is enough here, because tab and newline are single bytes in UTF-8 and
	// never occur inside a multibyte sequence.
	for (char& byte : line) {
		if (byte == '\t' || byte == '\n') {
			byte = ' ';
		}
	}
	return line;
}

int exit_status_for_code(const strict_json::Value& document) {
	auto code = document.find("code");
	if (code == document.end() || !code->is_string()) {
		// A document with no textual code gets 3, the same status as an unavailable service.
		return 3;
	}
	const auto& text = code->get_ref<const std::string&>();
	if (text == "service_unavailable" || text == "service_starting" || text == "index_unavailable") {
		return 3;
	}
	if (text == "invalid_request" || text == "size_limit") {
		return 4;
	}
	if (text == "evidence_changed" || text == "generation_changed") {
		return 5;
	}
	// Any other code, including one not listed here, maps to 6.
	return 6;
}

int report_error(strict_json::Value document, bool json) {
	std::string text;
	if (json) {
		text = strict_json::write_compact(document);
	} else {
		auto message = document.find("message");
		text = sanitize_terminal_text(message != document.end() && message->is_string()
		                                  ? message->get_ref<const std::string&>()
		                                  : std::string("agent-memory request failed"));
	}
	// A failed write takes precedence over the status that the code would give.
	if (!posix_io::write_all(STDERR_FILENO, text + "\n", posix_io::WouldBlock::Wait)) {
		return exit_output_failure;
	}
	return exit_status_for_code(document);
}

}  // namespace agent_memory_cli
