/*
 * Treats the input bytes as a discovery file. A decoded record is validated, with the result
 * ignored, and must write back to JSON that decodes to the same record.
 */
#include "agent_memory_transport/agent_memory_transport.hpp"
#include "fuzz_support.hpp"

// The bytes of an endpoint discovery file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	auto discovery = AgentMemoryDiscovery::from_json_bytes(fuzz_support::as_text(data, size));
	// Input that does not decode is not a failure. Returning 0 lets the fuzzer move on.
	if (!discovery) {
		return 0;
	}
	(void)agent_memory_transport::validate_discovery(*discovery);
	fuzz_support::require_record_round_trip(*discovery, AgentMemoryDiscovery::from_json_bytes, "discovery record");
	return 0;
}
