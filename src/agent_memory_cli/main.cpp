#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "agent_memory_cli/agent_memory_cli.hpp"

int main(int argc, char** argv) {
	// A closed pipe or peer then fails the write instead of killing the process.
	std::signal(SIGPIPE, SIG_IGN);

	return agent_memory_cli::run(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}
