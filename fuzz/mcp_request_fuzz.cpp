#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/message_dispatch.hpp"

namespace {

using strict_json::Value;

// The answer is one line that reads back as a response with exactly one of result and error.
Value read_back(const mcp::JsonRpcResponse& response) {
	const std::string line = mcp::response_line(response);
	fuzz_support::require(line.ends_with('\n') && line.find('\n') == line.size() - 1, "one response line", line);
	fuzz_support::require(unicode_text::is_valid_utf8(line), "response line is UTF-8", line);
	auto document = strict_json::parse(line);
	fuzz_support::require(document && document->value.is_object(), "response reads back", line);
	const Value& object = document->value;
	fuzz_support::require(object.value("jsonrpc", "") == "2.0" && object.contains("id") &&
	                          object.contains("result") != object.contains("error"),
	                      "response members", line);
	return object;
}

// What trimming must leave: the text from the first to the last scalar that is not White_Space.
std::string_view trimmed_by_definition(std::string_view line) {
	std::size_t begin = line.size();
	std::size_t end = 0;
	std::size_t offset = 0;
	unicode_text::for_each_scalar(line, [&](char32_t scalar, std::string_view bytes) {
		if (!unicode_text::is_white_space(scalar)) {
			begin = std::min(begin, offset);
			end = offset + bytes.size();
		}
		offset += bytes.size();
	});
	return begin < end ? line.substr(begin, end - begin) : std::string_view();
}

// The request as decoded from a value that holds every member, skipped ones included.
tl::expected<mcp::JsonRpcRequest, std::string> decode_building_every_member(std::string_view text,
                                                                            std::size_t max_depth) {
	return strict_json::parse(text, max_depth).and_then([](strict_json::Document document) {
		return strict_json::decode_document<mcp::JsonRpcRequest>(std::move(document),
		                                                         strict_json::UnknownMembers::Skip);
	});
}

// Members that are skipped without being built decode to the same request as when they are built; they
// only escape the nesting limit. One decoding that builds them settles each case.
void require_skipping_agrees_with_building(std::string_view text,
                                           const tl::expected<mcp::JsonRpcRequest, std::string>& request) {
	if (request) {
		auto unlimited = decode_building_every_member(text, SIZE_MAX);
		fuzz_support::require(unlimited && fuzz_support::written(*request) == fuzz_support::written(*unlimited),
		                      "skipping accepts only what building accepts, and decodes it alike", text);
	} else {
		fuzz_support::require(!decode_building_every_member(text, strict_json::default_max_depth),
		                      "skipping refuses nothing that building within the limit accepts", text);
	}
}

}  // namespace

// Tool calls reach no owner: the data directory holds no discovery file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
	::setenv("QUILLMARSH_DATA_DIR", "/nonexistent/quillmarsh-fuzz", 1);
	return 0;
}

// One line of standard input to the MCP server, as the loop hands it on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	const std::string_view line = fuzz_support::as_text(data, size);
	if (!unicode_text::is_valid_utf8(line)) {
		return -1;
	}
	const std::string_view text = unicode_text::trim_white_space(line);
	const std::string_view expected = trimmed_by_definition(line);
	fuzz_support::require(text == expected && (text.empty() || text.data() == expected.data()),
	                      "trimming removes exactly the White_Space at both ends", line);
	if (text.empty()) {
		return 0;
	}
	auto request = mcp::JsonRpcRequest::from_json_text(text);
	require_skipping_agrees_with_building(text, request);
	auto answer = mcp::answer_message(text);
	if (!request) {
		fuzz_support::require(answer && read_back(*answer)["id"].is_null() &&
		                          read_back(*answer)["error"]["code"] == mcp::parse_error_code,
		                      "a line that does not decode is answered Parse error", text);
		return 0;
	}
	fuzz_support::require_record_round_trip(*request, mcp::JsonRpcRequest::from_json_text, "JSON-RPC request");
	if (!request->id) {
		fuzz_support::require(!answer, "a notification is not answered", text);
		return 0;
	}
	fuzz_support::require(answer && read_back(*answer)["id"] == *request->id, "the answer echoes the id", text);
	return 0;
}
