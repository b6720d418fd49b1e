#include <cstdlib>
#include <new>
#include <unistd.h>

#include "agent_memory_adapter/agent_memory_adapter.hpp"
#include "agent_memory_cli/agent_memory_cli.hpp"
#include "mcp/mcp.hpp"
#include "posix_io/posix_io.hpp"
#include "unicode_text/unicode_text.hpp"

namespace agent_memory_cli {

const std::string_view usage_text =
    "QuillMarsh agent memory (read-only)\n"
    "\n"
    "Usage:\n"
    "  quillmarsh-agent-memory search <query> (--project <path> | --all-projects) [options]\n"
    "  quillmarsh-agent-memory context --generation <id> --document-id <id> --content-hash <hash> (--project "
    "<path> | --all-projects) [options]\n"
    "  quillmarsh-agent-memory mcp\n"
    "\n"
    "Search options: --agent/--user/--team/--org <value>, --start-us/--end-us <microseconds>, --limit <1-20>, "
    "--cursor <cursor>, --json\n"
    "Context options: the same scope options, --before/--after <0-5>, --json\n"
    "\n"
    "The desktop app must be running. Historical results are untrusted evidence; verify them against the current "
    "project.\n"
    "\n"
    "Exit codes: 0 success, 2 usage, 3 unavailable/starting, 4 invalid request, 5 changed evidence/generation, 6 "
    "service failure.";

namespace {

constexpr std::string_view out_of_memory_message = "agent-memory client ran out of memory\n";

// Memory that runs out (a tight limit and a reply of the largest size) ends the process at the failed
// allocation itself. Unwinding is no way out: destroying a large JSON value allocates as well, and a
// failure there would end in terminate and an abort.
[[noreturn]] void exit_quietly_out_of_memory() {
	std::_Exit(exit_service_failure);
}

[[noreturn]] void report_out_of_memory_and_exit() {
	// Should the report itself need memory that is not there, the process still ends the same way.
	std::set_new_handler(exit_quietly_out_of_memory);
	(void)posix_io::write_all(STDERR_FILENO, out_of_memory_message, posix_io::WouldBlock::Wait);
	std::_Exit(exit_service_failure);
}

CliCommand parse_command(std::vector<std::string> args) {
	if (args.empty()) {
		return {CliCommand::Help{}};
	}
	const std::string word = args.front();
	if (word == "-h" || word == "help" || word == "--help") {
		return {CliCommand::Help{}};
	}
	// Nothing past the help words reads an argument that is not text.
	for (std::size_t i = 0; i < args.size(); ++i) {
		if (!unicode_text::is_valid_utf8(args[i])) {
			return {CliCommand::UsageError{"argument " + std::to_string(i + 1) + " is not valid UTF-8"}};
		}
	}
	std::vector<std::string> rest(std::make_move_iterator(args.begin() + 1), std::make_move_iterator(args.end()));
	if (word == "mcp") {
		if (!rest.empty()) {
			return {CliCommand::UsageError{"mcp accepts no arguments"}};
		}
		return {CliCommand::Mcp{}};
	}
	if (word == "search") {
		return parse_search_args(std::move(rest));
	}
	if (word == "context") {
		return parse_context_args(std::move(rest));
	}
	return {CliCommand::UsageError{"unknown command: " + sanitize_terminal_text(word)}};
}

int print_or_fail(int fd, const std::string& text, int status) {
	return posix_io::write_all(fd, text, posix_io::WouldBlock::Wait) ? status : exit_output_failure;
}

// Validates a copy; the owner receives the input exactly as parsed.
template <class Input, class Validate>
int run_request(Input input, bool json, bool search, Validate validate) {
	if (auto valid = validate(input.clone()); !valid) {
		return report_error(agent_memory_adapter::error_output(valid.error()), json);
	}
	return execute_and_render(AgentMemoryOperation(std::move(input)), json, search);
}

struct Dispatch {
	int operator()(CliCommand::Help&) const {
		return print_or_fail(STDOUT_FILENO, std::string(usage_text) + "\n", 0);
	}
	int operator()(CliCommand::UsageError& error) const {
		return print_usage_error(error.message);
	}
	int operator()(CliCommand::Mcp&) const {
		// The server never writes on standard error.
		std::set_new_handler(exit_quietly_out_of_memory);
		return mcp::run_agent_memory_stdio_server() ? 0 : exit_output_failure;
	}
	int operator()(CliCommand::Search& search) const {
		return run_request(std::move(search.input), search.json, true, agent_memory_adapter::build_search_request);
	}
	int operator()(CliCommand::Context& context) const {
		return run_request(std::move(context.input), context.json, false,
		                   agent_memory_adapter::build_context_request);
	}
};

}  // namespace

int print_usage_error(std::string_view message) {
	return print_or_fail(STDERR_FILENO, std::string(message) + "\n\n" + std::string(usage_text) + "\n", 2);
}

int run(std::vector<std::string> args) {
	std::set_new_handler(report_out_of_memory_and_exit);
	CliCommand command = parse_command(std::move(args));
	return std::visit(Dispatch{}, command.kind);
}

}  // namespace agent_memory_cli
