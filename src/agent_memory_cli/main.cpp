#include <csignal>
#include <string>
#include <vector>

#include "agent_memory_cli/agent_memory_cli.hpp"
#include "unicode_text/unicode_text.hpp"

int main(int argc, char** argv) {
	// A closed pipe or peer then fails the write instead of killing the process.
	std::signal(SIGPIPE, SIG_IGN);

	std::vector<std::string> args;
	for (int i = 1; i < argc; ++i) {
		std::string arg(argv[i]);
		if (!unicode_text::is_valid_utf8(arg)) {
			return agent_memory_cli::print_usage_error("argument " + std::to_string(i) + " is not valid UTF-8");
		}
		args.push_back(std::move(arg));
	}
	return agent_memory_cli::run(std::move(args));
}
