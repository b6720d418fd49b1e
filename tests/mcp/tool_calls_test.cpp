/*
 * Drives the search and context tool handlers, directly and through message dispatch, and compares
 * each exact response line with hand-built JSON-RPC text. A FakeOwner on loopback stands in for
 * the owner service. It publishes its discovery file under a fresh temporary directory that SetUp
 * exports as QUILLMARSH_DATA_DIR. Refusal cases must end with zero owner connections. Success
 * cases also check the record that reached the owner, member order included. Every tool result is
 * one text content item holding a compact document, with isError true on failure.
 */
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/message_dispatch.hpp"
#include "mcp/tool_calls.hpp"
#include "support/fake_owner.hpp"
#include "support/temp_dir.hpp"

namespace {

using strict_json::Value;
using test_support::FakeOwner;
using test_support::OwnerAction;

// Selects which handler call_line invokes and which generic decode-failure message a refusal case
// expects.
enum class Tool { search, context };

// Every call uses request id 1, which the expected lines hard-code. The arguments text is parsed
// first, so the handler sees a decoded value, not the raw string.
std::string call_line(Tool tool, const std::string& arguments) {
	auto handle = tool == Tool::search ? mcp::handle_search_tool : mcp::handle_context_tool;
	return mcp::response_line(handle(1, Value::parse(arguments)));
}

// The escaped form of a document inside the response line.
std::string as_text_member(const std::string& compact_document) {
	// Dumping a string value yields it as a quoted JSON string literal. For example, {"a":1}
	// becomes "{\"a\":1}", which is how a document sits in the text member.
	return Value(compact_document).dump();
}

// The document must already be compact, with its keys in the order the response writes them. The
// tests expect alphabetical order, so the owner's schema_version-first error still compares equal
// once re-sorted.
std::string error_line(const std::string& error_document) {
	return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":)" + as_text_member(error_document) +
	       R"(,"type":"text"}],"isError":true}})" + "\n";
}

// Keys are written as code, message, schema_version, which is alphabetical, matching the order the
// handlers' own error documents come out in.
std::string error_line(const std::string& code, const std::string& message) {
	return error_line(R"({"code":")" + code + R"(","message":")" + message +
	                  R"(","schema_version":"agent-memory-error-v1"})");
}

// The owner's success envelope: protocol_version 1, ok true, and the output document spliced in
// unchanged.
std::string ok_reply(const std::string& output) {
	return R"({"protocol_version":1,"ok":true,"output":)" + output + "}";
}

// The record as the owner received it, members in the order written.
std::string sent_input(const std::string& request) {
	// OrderedValue keeps members as written, so this comparison also checks field order, which a
	// plain Value would not.
	return strict_json::OrderedValue::parse(request)["input"].dump();
}

const std::string search_output = R"({"z":[1,2.5],"schema_version":"agent-memory-search-v1","a":"\u00e9\n"})";
const std::string context_output = R"({"schema_version":"agent-memory-context-v1","items":[]})";

class ToolCalls : public testing::Test {
protected:
	// Each test's owner and handlers must agree on where the discovery file lives. Overwriting
	// (third argument 1) replaces any value left in the environment.
	void SetUp() override {
		::setenv("QUILLMARSH_DATA_DIR", data_dir.path().c_str(), 1);
	}
	// Unset so a later fixture never sees a directory that its TempDir has already removed.
	void TearDown() override {
		::unsetenv("QUILLMARSH_DATA_DIR");
	}

	test_support::TempDir data_dir;
};

// The owner is up with a valid reply ready, so any contact would succeed. The zero-connection
// check below is what proves decoding stopped each call first.
TEST_F(ToolCalls, RefuseArgumentsThatDoNotDecodeWithoutAskingTheOwner) {
	FakeOwner owner(data_dir.path(), {{OwnerAction::reply, ok_reply(search_output)}});
	const std::string search_failure = error_line("invalid_request", "invalid search_agent_memory arguments");
	const std::string context_failure = error_line("invalid_request", "invalid get_agent_memory_context arguments");
	struct Case {
		Tool tool;
		std::string arguments;
	};
	// The cases cover a missing query, non-object values, and a JSON object wrapped inside a
	// string (not re-parsed). They also cover an unknown member, a case-changed name, nulls where
	// a boolean or array is needed, and a null array item. Numeric cases are a negative limit, 2.0
	// for an integer, limit 2^64 and start_timestamp_us 2^63 (one past the int64 maximum). The
	// positional arrays have 10 or 12 items where the search record has 11, or 12 where the
	// context record has 13.
	const std::vector<Case> cases = {
	    {Tool::search, "{}"},
	    {Tool::search, "null"},
	    {Tool::search, "5"},
	    {Tool::search, "true"},
	    {Tool::search, R"("{\"query\":\"x\",\"all_projects\":true}")"},
	    {Tool::search, R"({"query":"x","all_projects":true,"extra":null})"},
	    {Tool::search, R"({"query":"x","all_projects":true,"Query":"x"})"},
	    {Tool::search, R"({"query":"x","all_projects":null})"},
	    {Tool::search, R"({"query":"x","all_projects":true,"agent_sources":null})"},
	    {Tool::search, R"({"query":"x","all_projects":true,"agent_sources":["a",null]})"},
	    {Tool::search, R"({"query":"x","all_projects":true,"limit":-1})"},
	    {Tool::search, R"({"query":"x","all_projects":true,"limit":2.0})"},
	    {Tool::search, R"({"query":"x","all_projects":true,"limit":18446744073709551616})"},
	    {Tool::search, R"({"query":"x","all_projects":true,"start_timestamp_us":9223372036854775808})"},
	    {Tool::search, R"(["x",null,true,[],[],[],[],null,null,null])"},
	    {Tool::search, R"(["x",null,true,[],[],[],[],null,null,null,null,null])"},
	    {Tool::search, "[]"},
	    {Tool::context, "{}"},
	    {Tool::context, R"({"generation":"g","document_id":"d","all_projects":true})"},
	    {Tool::context, R"({"generation":"g","document_id":"d","content_hash":"h","all_projects":true,"before":-1})"},
	    {Tool::context, R"({"generation":"g","document_id":"d","content_hash":"h","all_projects":true,"query":"q"})"},
	    {Tool::context, R"(["g","d","h",null,true,[],[],[],[],null,null,null])"},
	};
	// Whatever rule failed, the reply carries only the tool's generic decode message.
	for (const auto& c : cases) {
		EXPECT_EQ(call_line(c.tool, c.arguments), c.tool == Tool::search ? search_failure : context_failure)
		    << c.arguments;
	}
	// stop joins the thread and drains the listener's backlog, so even a connection still queued
	// is counted before the check.
	owner.stop();
	EXPECT_EQ(owner.connections(), 0u);
}

// Arguments here decode but break a validation rule. Each must produce its specific message, still
// without contacting the owner.
TEST_F(ToolCalls, RefuseWhatValidationRefusesWithoutAskingTheOwner) {
	FakeOwner owner(data_dir.path(), {{OwnerAction::reply, ok_reply(search_output)}});
	struct Case {
		Tool tool;
		std::string arguments;
		std::string message;
	};
	// Limit 18446744073709551615 (the uint64 maximum) decodes and then fails the 1..20 range,
	// unlike 2^64 above, which fails decoding. The before:6 case also lacks any scope, yet the
	// expected message is the range one.
	const std::vector<Case> cases = {
	    {Tool::search, R"({"query":"x"})", "provide project_key or explicitly set all_projects=true"},
	    {Tool::search, R"({"query":"x","all_projects":false})", "provide project_key or explicitly set all_projects=true"},
	    {Tool::search, R"({"query":"x","project_key":"/p","all_projects":true})",
	     "choose project_key or all_projects, not both"},
	    {Tool::search, R"({"query":"   ","all_projects":true})", "invalid query"},
	    {Tool::search, R"({"query":"x","all_projects":true,"limit":0})", "limit must be between 1 and 20"},
	    {Tool::search, R"({"query":"x","all_projects":true,"limit":18446744073709551615})",
	     "limit must be between 1 and 20"},
	    {Tool::context, R"({"generation":"g","document_id":"d","content_hash":"h","before":6})",
	     "before and after must be between 0 and 5"},
	    {Tool::context, R"({"generation":" ","document_id":"d","content_hash":"h","all_projects":true})",
	     "invalid generation"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(call_line(c.tool, c.arguments), error_line("invalid_request", c.message)) << c.arguments;
	}
	owner.stop();
	EXPECT_EQ(owner.connections(), 0u);
}

// All three calls hit the owner's single reply step, because the last script step repeats for
// every later connection.
TEST_F(ToolCalls, SendTheRecordAsDecodedAndReturnTheOwnersDocument) {
	FakeOwner owner(data_dir.path(), {{OwnerAction::reply, ok_reply(search_output)}});
	const std::string success = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":)"
	                            R"("{\"a\":\")" "\xC3\xA9" R"(\\n\",\"schema_version\":\"agent-memory-search-v1\",\"z\":[1,2.5]}",)"
	                            R"("type":"text"}]}})"
	                            "\n";
	// 513 characters with a leading space, longer than the catalogue's maxLength of 512. It is
	// still forwarded untouched, as is "  spaced  ", so the handler neither trims nor
	// length-checks the query before sending.
	const std::string unbounded_query = " " + std::string(512, 'q');
	struct Case {
		std::string arguments;
		std::string input;
	};
	// The positional form maps items in record order: query, project_key, all_projects, the four
	// key lists, start, end, limit, cursor. Omitted optionals go out as null and omitted lists as
	// []. Equal negative timestamps (-5, -5) pass through.
	const std::vector<Case> cases = {
	    {R"({"query":"  spaced  ","all_projects":true})",
	     R"({"query":"  spaced  ","project_key":null,"all_projects":true,"agent_sources":[],"user_keys":[],)"
	     R"("team_keys":[],"org_keys":[],"start_timestamp_us":null,"end_timestamp_us":null,"limit":null,)"
	     R"("cursor":null})"},
	    {R"(["q","/p",false,["codex"],[],[],[],-5,-5,20,null])",
	     R"({"query":"q","project_key":"/p","all_projects":false,"agent_sources":["codex"],"user_keys":[],)"
	     R"("team_keys":[],"org_keys":[],"start_timestamp_us":-5,"end_timestamp_us":-5,"limit":20,)"
	     R"("cursor":null})"},
	    {R"({"query":")" + unbounded_query + R"(","all_projects":true,"cursor":null})",
	     R"({"query":")" + unbounded_query +
	         R"(","project_key":null,"all_projects":true,"agent_sources":[],"user_keys":[],"team_keys":[],)"
	         R"("org_keys":[],"start_timestamp_us":null,"end_timestamp_us":null,"limit":null,"cursor":null})"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(call_line(Tool::search, c.arguments), success) << c.arguments;
	}
	// The owner bumps its served count only after closing each connection, which can lag the
	// client's return, so the requests are read only after waiting.
	ASSERT_TRUE(owner.wait_until_served(cases.size(), std::chrono::seconds(5)));
	auto requests = owner.requests();
	ASSERT_EQ(requests.size(), cases.size());
	for (std::size_t i = 0; i < cases.size(); ++i) {
		// The envelope's operation member names the tool; the record itself sits under input.
		EXPECT_EQ(Value::parse(requests[i])["operation"], "search");
		EXPECT_EQ(sent_input(requests[i]), cases[i].input) << cases[i].arguments;
	}
}

// When project_key is given, all_projects goes out as false. A supplied after of 0 is sent as 0,
// while the omitted before stays null rather than taking the schema default of 2.
TEST_F(ToolCalls, ContextSendsItsRecordUnderItsOwnOperation) {
	FakeOwner owner(data_dir.path(), {{OwnerAction::reply, ok_reply(context_output)}});
	EXPECT_EQ(call_line(Tool::context, R"({"generation":"g","document_id":"d","content_hash":"h","project_key":"/p",)"
	                                   R"("after":0})"),
	          R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":)"
	          R"("{\"items\":[],\"schema_version\":\"agent-memory-context-v1\"}","type":"text"}]}})"
	          "\n");
	ASSERT_TRUE(owner.wait_until_served(1, std::chrono::seconds(5)));
	auto request = owner.requests().at(0);
	EXPECT_EQ(Value::parse(request)["operation"], "context");
	EXPECT_EQ(sent_input(request),
	          R"({"generation":"g","document_id":"d","content_hash":"h","project_key":"/p","all_projects":false,)"
	          R"("agent_sources":[],"user_keys":[],"team_keys":[],"org_keys":[],"start_timestamp_us":null,)"
	          R"("end_timestamp_us":null,"before":null,"after":0})");
}

TEST_F(ToolCalls, PassTheOwnersErrorDocumentOnWithAllItsKeys) {
	const std::string owner_error =
	    R"({"schema_version":"agent-memory-error-v1","retry_after_ms":250,"message":"busy\u0007","code":"brand_new"})";
	// The failure envelope has ok false and the error document under error instead of output.
	FakeOwner owner(data_dir.path(), {{OwnerAction::reply, R"({"protocol_version":1,"ok":false,"error":)" + owner_error + "}"}});
	EXPECT_EQ(call_line(Tool::search, R"({"query":"x","all_projects":true})"),
	          error_line(R"({"code":"brand_new","message":"busy\u0007","retry_after_ms":250,)"
	                     R"("schema_version":"agent-memory-error-v1"})"));
}

// No FakeOwner is created, so the fresh data directory holds no discovery file. Both tools then
// report the same unavailable error.
TEST_F(ToolCalls, ReportAnOwnerThatIsNotRunning) {
	const std::string unavailable = error_line("service_unavailable", "agent-memory app unavailable");
	EXPECT_EQ(call_line(Tool::search, R"({"query":"x","all_projects":true})"), unavailable);
	EXPECT_EQ(call_line(Tool::context, R"({"generation":"g","document_id":"d","content_hash":"h","all_projects":true})"),
	          unavailable);
}

// tools/call without arguments, with null arguments, or with {} beside a _meta member is handled
// as an empty object, which fails decoding for lack of a query. The id comes back verbatim whether
// it is a string, a nested array or 0.
TEST_F(ToolCalls, TakeMissingArgumentsAsAnEmptyObjectAndKeepTheId) {
	const std::string failure = R"(,"result":{"content":[{"text":)" +
	                            as_text_member(R"({"code":"invalid_request","message":"invalid search_agent_memory )"
	                                           R"(arguments","schema_version":"agent-memory-error-v1"})") +
	                            R"(,"type":"text"}],"isError":true}})"
	                            "\n";
	struct Case {
		std::string params;
		std::string id;
	};
	const std::vector<Case> cases = {
	    {R"({"name":"search_agent_memory"})", R"("a")"},
	    {R"({"name":"search_agent_memory","arguments":null})", R"([1,{"k":[]}])"},
	    {R"({"name":"search_agent_memory","arguments":{},"_meta":{"progressToken":1}})", "0"},
	};
	for (const auto& c : cases) {
		auto response = mcp::answer_message(R"({"jsonrpc":"2.0","method":"tools/call","id":)" + c.id +
		                                    R"(,"params":)" + c.params + "}");
		// A request carrying an id must produce a response; dereferencing below depends on this
		// assert.
		ASSERT_TRUE(response) << c.params;
		EXPECT_EQ(mcp::response_line(*response), R"({"jsonrpc":"2.0","id":)" + c.id + failure) << c.params;
	}
}

}  // namespace
