/*
 * Tests the strict JSON parser and writer and the JSON decoding of the two input records. The
 * parser must agree with a conformance suite, refuse anything outside the single document and cap
 * nesting depth. It keeps the last of repeated keys while recording every top-level key. The
 * writer escapes only what JSON requires. The record tests cover the object and positional array
 * forms of the search input, the required identities of the context input, field order on writing
 * and the key-to-index lookup.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "agent_memory_adapter/agent_memory_records.hpp"
#include "strict_json/strict_json.hpp"

namespace {

using strict_json::Value;

// Reads the bytes unchanged, so the parser sees the file's exact contents, including any BOM or
// invalid bytes.
std::string read_file(const std::filesystem::path& path) {
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}

std::string nested_arrays(std::size_t depth) {
	return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictJsonParse, FollowsThePublicParsingSuite) {
	std::size_t files = 0;
	// The build defines QM_JSON_TEST_SUITE_DIR. Files prefixed y_ must parse and n_ must not;
	// other files may go either way but must round trip if accepted.
	for (const auto& entry : std::filesystem::directory_iterator(QM_JSON_TEST_SUITE_DIR)) {
		const std::string name = entry.path().filename().string();
		const std::string text = read_file(entry.path());
		auto parsed = strict_json::parse(text);
		++files;
		if (name.starts_with("y_")) {
			EXPECT_TRUE(parsed) << name << " must be accepted";
		} else if (name.starts_with("n_")) {
			EXPECT_FALSE(parsed) << name << " must be refused";
		}
		if (parsed) {
			// Whatever is accepted writes back to text that reads back equal.
			auto again = strict_json::parse(strict_json::write_compact(parsed->value));
			ASSERT_TRUE(again) << name;
			EXPECT_EQ(again->value, parsed->value) << name;
		}
	}
	// Keeps an empty or wrong directory from passing without checking anything.
	EXPECT_GT(files, 0u);
}

TEST(StrictJsonParse, RefusesWhatSurroundsTheDocument) {
	struct Case {
		std::string text;
		bool accepted;
	};
	// Space, tab, CR and LF may surround the document. A BOM, form feed, no-break space, second
	// value, trailing text or embedded NUL is refused. A bare scalar is a valid document, but
	// empty input is not.
	const std::vector<Case> cases = {
	    {" \t\r\n{}\n", true},     {"\xEF\xBB\xBF{}", false}, {"{}{}", false},  {"{} x", false},
	    {"{}\x0c", false},         {"", false},               {"1", true},      {"\"a\"\u00a0", false},
	    {std::string("{}\0", 3), false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(bool(strict_json::parse(c.text)), c.accepted) << c.text;
	}
}

TEST(StrictJsonParse, LimitsNestingAndKeepsLastRepeatedKey) {
	// Depth 127 parses and 128 does not; the 100000-level input must be refused as well.
	EXPECT_TRUE(strict_json::parse(nested_arrays(127)));
	EXPECT_FALSE(strict_json::parse(nested_arrays(128)));
	EXPECT_FALSE(strict_json::parse(nested_arrays(100000)));

	auto parsed = strict_json::parse(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
	ASSERT_TRUE(parsed);
	EXPECT_EQ(parsed->value, Value::parse(R"({"a":3,"b":{"c":2}})"));
	// top_level_keys lists each top-level key as read, repeats included, while the value keeps
	// only the last value at every level.
	EXPECT_EQ(parsed->top_level_keys, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(StrictJsonWrite, EscapesOnlyWhatJsonRequires) {
	Value value = {{"k", std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f\u00e9\u202e", 16)}};
	EXPECT_EQ(strict_json::write_compact(value), "{\"k\":\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\u00e9\u202e\"}");
	// Keys of a parsed object are written in sorted order, and numbers keep their integer or
	// decimal form.
	EXPECT_EQ(strict_json::write_compact(Value::parse(R"({"b":[1,-2,2.5],"a":null})")), R"({"a":null,"b":[1,-2,2.5]})");
}

// ---- the input records -----------------------------------------------------------------------

TEST(SearchInputDecoding, AcceptsAndRefusesByKind) {
	struct Case {
		const char* json;
		bool decodes;
	};
	// Decoding checks types and shape only. query is required; project_key may be null, but
	// all_projects and agent_sources may not. Keys are case sensitive and unknown keys are
	// refused, yet eleven sources decode because the count is a validation rule. limit must be an
	// integer literal within the unsigned 64-bit range, and timestamps must fit the signed range.
	// The array form needs exactly eleven entries in field order, with the all_projects slot
	// non-null.
	const std::vector<Case> cases = {
	    {R"({})", false},
	    {R"({"query":""})", true},
	    {R"({"query":"q","project_key":null})", true},
	    {R"({"query":"q","all_projects":null})", false},
	    {R"({"query":"q","agent_sources":null})", false},
	    {R"({"query":"q","agent_sources":[]})", true},
	    {R"({"query":"q","agent_sources":["a",null]})", false},
	    {R"({"query":"q","agent_sources":["1","2","3","4","5","6","7","8","9","10","11"]})", true},
	    {R"({"Query":"q"})", false},
	    {R"({"query":"q","extra":null})", false},
	    {R"({"query":"q","limit":5})", true},
	    {R"({"query":"q","limit":5.0})", false},
	    {R"({"query":"q","limit":1e3})", false},
	    {R"({"query":"q","limit":-1})", false},
	    {R"({"query":"q","limit":18446744073709551615})", true},
	    {R"({"query":"q","limit":18446744073709551616})", false},
	    {R"({"query":"q","start_timestamp_us":-9223372036854775808})", true},
	    {R"({"query":"q","start_timestamp_us":9223372036854775807})", true},
	    {R"({"query":"q","start_timestamp_us":9223372036854775808})", false},
	    {R"({"query":"q","cursor":7})", false},
	    {R"(["q",null,true,[],[],[],[],null,null,null,null])", true},
	    {R"(["q",null,true,[],[],[],[],null,null,null])", false},
	    {R"(["q",null,true,[],[],[],[],null,null,null,null,null])", false},
	    {R"(["q",null,null,[],[],[],[],null,null,null,null])", false},
	    {R"([])", false},
	    {R"("q")", false},
	    {R"(3)", false},
	    {R"(null)", false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(bool(AgentMemorySearchInput::from_json_value(Value::parse(c.json))), c.decodes) << c.json;
	}
}

TEST(ContextInputDecoding, NeedsItsThreeIdentities) {
	// Missing content_hash alone is enough to refuse the record.
	EXPECT_FALSE(AgentMemoryContextInput::from_json_value(Value::object()));
	EXPECT_FALSE(AgentMemoryContextInput::from_json_value(Value::parse(R"({"generation":"g","document_id":"d"})")));
	auto input = AgentMemoryContextInput::from_json_value(
	    Value::parse(R"({"generation":"g","document_id":"d","content_hash":"h","before":0})"));
	ASSERT_TRUE(input);
	// before given as 0 counts as present, unlike after, which stays unset.
	EXPECT_EQ(input->before, 0u);
	EXPECT_FALSE(input->after);
}

TEST(InputRecordWriting, WritesEveryFieldInDeclarationOrder) {
	AgentMemorySearchInput search;
	search.query = " abc\t";
	search.all_projects = true;
	search.agent_sources = {"caf\u00e9"};
	search.start_timestamp_us = -5;
	// Every field is written in declaration order, unset ones as null or empty arrays; the query
	// is written untrimmed, with its tab escaped.
	EXPECT_EQ(strict_json::write_compact(search.write_json()),
	          "{\"query\":\" abc\\t\",\"project_key\":null,\"all_projects\":true,\"agent_sources\":[\"caf\u00e9\"],"
	          "\"user_keys\":[],\"team_keys\":[],\"org_keys\":[],\"start_timestamp_us\":-5,\"end_timestamp_us\":null,"
	          "\"limit\":null,\"cursor\":null}");

	AgentMemoryContextInput context;
	context.generation = "g";
	context.after = 18446744073709551615u;
	// Unset identities are written as empty strings and all_projects as false.
	EXPECT_EQ(strict_json::write_compact(context.write_json()),
	          R"({"generation":"g","document_id":"","content_hash":"","project_key":null,"all_projects":false,)"
	          R"("agent_sources":[],"user_keys":[],"team_keys":[],"org_keys":[],"start_timestamp_us":null,)"
	          R"("end_timestamp_us":null,"before":null,"after":18446744073709551615})");
}

TEST(InputRecordWriting, ArrayFormDecodesToTheSameRecordAsTheObjectForm) {
	// Positions in the array map to the same fields as the object keys, so writing the
	// array-decoded record and decoding it again gives an equal record.
	auto from_array = AgentMemorySearchInput::from_json_value(
	    Value::parse(R"(["q","/p",false,["a"],["u"],["t"],["o"],1,2,3,"c"])"));
	ASSERT_TRUE(from_array);
	auto from_object = AgentMemorySearchInput::from_json_value(Value::parse(
	    strict_json::write_compact(from_array->write_json())));
	ASSERT_TRUE(from_object);
	EXPECT_EQ(from_object->write_json(), from_array->write_json());
}

TEST(InputRecordFields, KnowsItsKeysExactly) {
	// Indices are zero-based field positions: cursor is the last of the eleven search fields and
	// after the last of the thirteen context fields, and the lookup is case sensitive.
	EXPECT_EQ(AgentMemorySearchInput::field_for_key("cursor"), 10u);
	EXPECT_EQ(AgentMemoryContextInput::field_for_key("after"), 12u);
	EXPECT_FALSE(AgentMemorySearchInput::field_for_key("Cursor"));
	EXPECT_FALSE(AgentMemoryContextInput::field_for_key("query"));
}

}  // namespace
