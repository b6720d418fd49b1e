/*
 * Runs the agent-memory executable in "mcp" mode as a child process, feeding it JSON-RPC lines on
 * standard input with its data directory passed through QUILLMARSH_DATA_DIR, and checks its exact
 * standard output, standard error and exit status. run_mcp builds each run, and lines_of cuts the
 * output into newline-terminated lines so they compare directly with lines that mcp::response_line
 * produces. The tests cover a full session against an owner holding one scripted reply, exit
 * status 6 for invalid UTF-8 or a closed output, non-blocking pipes, and hostile input.
 */
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/json_rpc.hpp"
#include "mcp/message_dispatch.hpp"
#include "support/fake_owner.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using strict_json::Value;
using test_support::OutputMode;
using test_support::ProcessOptions;
using test_support::ProcessResult;

// Overwrites args, environment and input, so callers set only pipe modes and delays. If the
// process cannot be run, the failure is recorded and a default ProcessResult is returned, letting
// the test go on and fail on its fields.
ProcessResult run_mcp(std::string input, const std::filesystem::path& data_dir, ProcessOptions options = {}) {
	options.args = {"mcp"};
	options.set_env = {{"QUILLMARSH_DATA_DIR", data_dir.string()}};
	options.input = std::move(input);
	auto result = test_support::run_process(QM_AGENT_MEMORY_EXECUTABLE, options);
	EXPECT_TRUE(result) << result.error();
	return result.value_or(ProcessResult{});
}

// Re-adds the "\n" that getline strips from each line, because response_line output ends in one; a
// last piece without a line feed also gets one here.
std::vector<std::string> lines_of(const std::string& output) {
	std::vector<std::string> lines;
	std::istringstream stream(output);
	for (std::string line; std::getline(stream, line);) {
		lines.push_back(line + "\n");
	}
	return lines;
}

// The query keeps a leading and a trailing space so the session test can check that it reaches the
// owner untrimmed.
const std::string search_call =
    R"({"jsonrpc":"2.0","id":%ID%,"method":"tools/call","params":{"name":"search_agent_memory",)"
    R"("arguments":{"query":" retry test ","all_projects":true}}})";

std::string search_call_with_id(const std::string& id) {
	std::string call = search_call;
	// Replaces the 4 characters of "%ID%" with the given text, e.g. "2" or "null".
	return call.replace(call.find("%ID%"), 4, id);
}

TEST(McpEndToEnd, ServesASessionAgainstTheOwner) {
	test_support::TempDir data_dir;
	test_support::FakeOwner owner(
	    data_dir.path(),
	    {{test_support::OwnerAction::reply,
	      R"({"protocol_version":1,"ok":true,"output":{"schema_version":"agent-memory-search-v1","hits":[]}})"}});
	// A CRLF line end, a blank line, a notification, a string id, tools/list, a search with id 2,
	// a search with id null (a notification, so unanswered), and id 3 giving neither project_key
	// nor all_projects.
	const std::string input =
	    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
	    "\r\n"
	    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
	    "\n\n"
	    R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
	    "\n"
	    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
	    "\n" +
	    search_call_with_id("2") + "\n" + search_call_with_id("null") + "\n" +
	    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_agent_memory","arguments":{"query":"x"}}})";

	auto result = run_mcp(input, data_dir.path());
	EXPECT_EQ(result.exit_status, 0);
	EXPECT_EQ(result.err, "");
	// Five answers: the notification and the id-null search produce none. The tool output comes
	// back as a text item with its keys sorted, and the rejected search is a result with isError
	// rather than a JSON-RPC error.
	const std::vector<std::string> expected = {
	    mcp::response_line(mcp::result_response(0, mcp::initialize_result())),
	    R"({"jsonrpc":"2.0","id":"p","result":{}})" "\n",
	    mcp::response_line(mcp::result_response(1, mcp::tools_list_result())),
	    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"{\"hits\":[],\"schema_version\":)"
	    R"(\"agent-memory-search-v1\"}","type":"text"}]}})" "\n",
	    R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"{\"code\":\"invalid_request\",\"message\":)"
	    R"(\"provide project_key or explicitly set all_projects=true\",\"schema_version\":)"
	    R"(\"agent-memory-error-v1\"}","type":"text"}],"isError":true}})" "\n",
	};
	EXPECT_EQ(lines_of(result.out), expected);

	// The call without an id reached no owner; the answered one sent its query untrimmed.
	owner.stop();
	// Only the id 2 search reached the owner, since id 3 was rejected before any request was sent.
	ASSERT_EQ(owner.requests().size(), 1u);
	EXPECT_EQ(Value::parse(owner.requests()[0])["input"]["query"], " retry test ");
}

TEST(McpEndToEnd, EndsWithStatusSixOnInvalidUtf8OrAClosedOutput) {
	test_support::TempDir data_dir;
	const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";

	// The first ping is answered, then the invalid line stops the process, so the second ping
	// never gets an answer.
	auto invalid = run_mcp(ping + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"\xC3\x28\"}\n" + ping, data_dir.path());
	EXPECT_EQ(invalid.exit_status, 6);
	EXPECT_EQ(invalid.out, R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
	EXPECT_EQ(invalid.err, "");

	ProcessOptions broken_output;
	broken_output.stdout_mode = OutputMode::broken_pipe;
	auto closed = run_mcp(ping, data_dir.path(), broken_output);
	// With its output closed, the process must exit with status 6 rather than be killed by a
	// signal.
	EXPECT_EQ(closed.signal, 0);
	EXPECT_EQ(closed.exit_status, 6);
	EXPECT_EQ(closed.err, "");
}

// A host built on an event loop may hand its own pipes over non-blocking, with no request yet or a late reader.
TEST(McpEndToEnd, ServesNonblockingStreamsWithAnIdleInputOrALateReader) {
	test_support::TempDir data_dir;
	std::string input;
	// 100 tools/list responses together exceed the 65536-byte check below, so a non-blocking
	// output fills up and must be retried.
	for (int id = 0; id < 100; ++id) {
		input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" "\n";
	}
	// The blocking run is the reference output the non-blocking runs must reproduce byte for byte.
	const ProcessResult blocking = run_mcp(input, data_dir.path());
	ASSERT_EQ(blocking.exit_status, 0);
	ASSERT_GT(blocking.out.size(), 65536u) << "the responses must not fit in the pipe";
	struct Case {
		const char* name;
		std::chrono::milliseconds input_delay;
		std::chrono::milliseconds output_delay;
	};
	// "idle input" holds back the input for 500 ms so the first reads find nothing; "late reader"
	// holds back reading the output so writes find the pipe full.
	for (const Case& c : {Case{"idle input", 500ms, 0ms}, Case{"late reader", 0ms, 500ms}}) {
		ProcessOptions options;
		options.nonblocking_pipes = true;
		options.input_delay = c.input_delay;
		options.output_delay = c.output_delay;
		const ProcessResult result = run_mcp(input, data_dir.path(), options);
		EXPECT_EQ(result.exit_status, 0) << c.name;
		EXPECT_EQ(result.err, "") << c.name;
		// Compared with == so a mismatch reports byte counts instead of printing both large
		// outputs.
		EXPECT_TRUE(result.out == blocking.out) << c.name << ": " << result.out.size() << " of "
		                                        << blocking.out.size() << " bytes arrived";
	}
}

// Whatever arrives, every non-blank line gets exactly one answer and nothing else is written.
TEST(McpEndToEnd, AnswersHostileInputLineByLine) {
	test_support::TempDir data_dir;
	// Very deep brackets, a 200000-digit id, a 1 MiB string id, wrongly typed context arguments,
	// arguments 120 levels deep, a plain search, escapes for a NUL and a lone surrogate in the id,
	// and a bare JSON string.
	std::vector<std::string> lines = {
	    std::string(200000, '[') + std::string(200000, ']'),
	    R"({"jsonrpc":"2.0","id":)" + std::string(200000, '9') + R"(,"method":"ping"})",
	    R"({"jsonrpc":"2.0","id":"x)" + std::string(1 << 20, 'y') + R"(","method":"ping"})",
	    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_agent_memory_context",)"
	    R"("arguments":{"generation":1,"document_id":[],"content_hash":{}}}})",
	    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_agent_memory","arguments":)" +
	        std::string(120, '[') + std::string(120, ']') + "}}",
	    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_agent_memory","arguments":)"
	    R"({"query":"x","all_projects":true}}})",
	    "{\"jsonrpc\":\"2.0\",\"id\":\"\\u0000\\ud800\",\"method\":\"ping\"}",
	    "\"\\ud83d\\ude00\"",
	};
	// A fixed seed keeps the random lines the same on every run.
	std::mt19937 random(20261212);
	for (int i = 0; i < 200; ++i) {
		std::string garbage;
		for (int n = 0; n < 40; ++n) {
			// Each byte is printable ASCII from 0x21 to 0x7e, so no generated line is blank,
			// splits, or holds invalid UTF-8.
			garbage.push_back(static_cast<char>(0x21 + random() % 0x5e));
		}
		lines.push_back(garbage);
	}
	std::string input;
	for (const auto& line : lines) {
		input += line + "\n";
	}
	auto result = run_mcp(input, data_dir.path());
	EXPECT_EQ(result.exit_status, 0);
	EXPECT_EQ(result.err, "");
	auto answers = lines_of(result.out);
	// One answer per line proves no line was skipped as blank or treated as a notification.
	ASSERT_EQ(answers.size(), lines.size());
	for (const auto& answer : answers) {
		auto response = Value::parse(answer);
		EXPECT_EQ(response["jsonrpc"], "2.0");
		// True only when exactly one of result and error is present.
		EXPECT_NE(response.contains("result"), response.contains("error")) << answer.substr(0, 200);
	}
}

}  // namespace
