/*
 * Parses fuzz bytes as JSON and offers the result to both the search and the context argument
 * records. Each record that decodes must round-trip through text. A copy of it then goes through
 * the local request checks, and the decoded record is written back out. A document that decodes as
 * neither record only exercises the parser.
 */
#include "agent_memory_adapter/agent_memory_adapter.hpp"
#include "fuzz_support.hpp"

namespace {

// Gives require_record_round_trip a text-to-record decoder by chaining the parser and the record's
// own decoder; a parse failure passes on the parser's error text.
template <class Input>
tl::expected<Input, std::string> decode_arguments(std::string_view text) {
	auto document = strict_json::parse(text);
	if (!document) {
		return tl::unexpected(document.error());
	}
	return Input::from_json_value(std::move(document->value));
}

// Decoding, validation of a copy, and the request body written from the record as decoded.
template <class Input, class Validate>
void check_record(const strict_json::Value& arguments, Validate validate, std::string_view what) {
	auto input = Input::from_json_value(arguments);
	if (!input) {
		return;
	}
	fuzz_support::require_record_round_trip(*input, decode_arguments<Input>, what);
	// Validation takes its record by value, so it gets a clone, and the decoded record stays
	// intact for the write below.
	if (auto valid = validate(input->clone()); !valid) {
		(void)agent_memory_adapter::error_output(valid.error());
	}
	(void)strict_json::write_compact(input->write_json());
}

}  // namespace

// The arguments of a tool call, as JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	auto arguments = strict_json::parse(fuzz_support::as_text(data, size));
	if (!arguments) {
		return 0;
	}
	check_record<AgentMemorySearchInput>(arguments->value, agent_memory_adapter::build_search_request,
	                                     "search arguments");
	check_record<AgentMemoryContextInput>(arguments->value, agent_memory_adapter::build_context_request,
	                                      "context arguments");
	return 0;
}
