#include <exception>
#include <unistd.h>

#include "mcp/json_rpc.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/mcp.hpp"
#include "mcp/message_dispatch.hpp"
#include "unicode_text/unicode_text.hpp"

namespace mcp {

namespace {

tl::expected<void, std::string> serve_lines(int input_fd, int output_fd) {
	LineReader lines(input_fd);
	for (;;) {
		auto line = lines.next_line();
		if (!line) {
			return tl::unexpected(line.error());
		}
		if (!*line) {
			return {};
		}
		// A carriage return before the line feed is White_Space and goes with the trimming.
		std::string_view text = unicode_text::trim_white_space(**line);
		if (text.empty()) {
			continue;
		}
		auto response = answer_message(text);
		if (!response) {
			continue;
		}
		if (auto written = write_response(output_fd, *response); !written) {
			return tl::unexpected(written.error());
		}
	}
}

}  // namespace

tl::expected<void, std::string> serve_json_rpc(int input_fd, int output_fd) {
	// Standard error must stay silent, so a fault that should not happen (memory exhausted, a value
	// that cannot be serialised) ends the server like an I/O failure instead of reaching terminate.
	try {
		return serve_lines(input_fd, output_fd);
	} catch (const std::exception& fault) {
		return tl::unexpected(std::string("internal fault: ") + fault.what());
	}
}

tl::expected<void, std::string> run_agent_memory_stdio_server() {
	return serve_json_rpc(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace mcp
