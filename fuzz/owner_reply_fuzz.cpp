#include "agent_memory_transport/agent_memory_transport.hpp"
#include "fuzz_support.hpp"

namespace {

// The client hands the owner's documents on as compact JSON; they must read back as they came.
void require_written_back_equal(const strict_json::Value& document) {
	const std::string text = strict_json::write_compact(document);
	auto again = strict_json::parse(text);
	fuzz_support::require(again && again->value == document, "owner document written back", text);
}

}  // namespace

// The bytes of the owner's reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	auto reply = AgentMemoryTransportResponse::from_json_bytes(fuzz_support::as_text(data, size));
	if (!reply) {
		return 0;
	}
	fuzz_support::require_record_round_trip(*reply, AgentMemoryTransportResponse::from_json_bytes, "owner reply");
	for (const auto* document : {&reply->output, &reply->error}) {
		if (*document) {
			(void)agent_memory_transport::has_schema_version(**document, "agent-memory-search-v1");
			(void)agent_memory_transport::is_error_document(**document);
			require_written_back_equal(**document);
		}
	}
	return 0;
}
