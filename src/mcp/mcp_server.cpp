/*
 * Defines the stdio server entry so that it only reports a failure.
 */
#include "mcp/mcp.hpp"

namespace mcp {

tl::expected<void, std::string> run_agent_memory_stdio_server() {
	return tl::unexpected(std::string("not served yet"));
}

}  // namespace mcp
