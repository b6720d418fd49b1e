#include "fuzz_support.hpp"

// Any JSON text the client accepts: what it writes reads back equal, and writing again changes nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	auto document = strict_json::parse(fuzz_support::as_text(data, size));
	if (!document) {
		return 0;
	}
	const std::string text = strict_json::write_compact(document->value);
	auto again = strict_json::parse(text);
	fuzz_support::require(bool(again), "written JSON reads back", text);
	fuzz_support::require(again->value == document->value, "written JSON reads back equal", text);
	fuzz_support::require(strict_json::write_compact(again->value) == text, "writing is stable", text);
	fuzz_support::require(strict_json::write_compact(strict_json::OrderedValue(document->value)) == text,
	                      "records write values alike", text);
	return 0;
}
