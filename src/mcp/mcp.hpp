#pragma once

#include <string>

#include <tl/expected.hpp>

namespace mcp {

// Serves JSON-RPC on standard input and output until the input ends (success) or an
// input/output failure ends it.
tl::expected<void, std::string> run_agent_memory_stdio_server();

// The same loop over any pair of descriptors, one message per line each way.
tl::expected<void, std::string> serve_json_rpc(int input_fd, int output_fd);

}  // namespace mcp
