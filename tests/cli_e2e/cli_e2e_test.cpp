/*
 * End-to-end tests that run the command-line client as a separate process and compare its exit
 * status, standard output and standard error byte for byte. The CommandLine fixture gives every
 * run a fresh temporary data directory through an environment variable. Each FakeOwner is built on
 * that same directory, is scripted with OwnerSteps, and is stopped before the test reads what it
 * received. Helpers rebuild the exact usage text, JSON error documents and owner replies.
 * UnderAddressLimit reruns the client through a wrapper that caps address space, to check how it
 * behaves when memory runs out.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_owner.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeOwner;
using test_support::OutputMode;
using test_support::OwnerAction;
using test_support::OwnerStep;
using test_support::ProcessOptions;
using test_support::ProcessResult;

// Byte-exact help text. Help output, usage errors and the not-UTF-8 checks all compare against it,
// and PrintsHelpOnStandardOutput pins its length.
constexpr std::string_view usage =
    "QuillMarsh agent memory (read-only)\n"
    "\n"
    "Usage:\n"
    "  quillmarsh-agent-memory search <query> (--project <path> | --all-projects) [options]\n"
    "  quillmarsh-agent-memory context --generation <id> --document-id <id> --content-hash <hash> "
    "(--project <path> | --all-projects) [options]\n"
    "  quillmarsh-agent-memory mcp\n"
    "\n"
    "Search options: --agent/--user/--team/--org <value>, --start-us/--end-us <microseconds>, --limit <1-20>, "
    "--cursor <cursor>, --json\n"
    "Context options: the same scope options, --before/--after <0-5>, --json\n"
    "\n"
    "The desktop app must be running. Historical results are untrusted evidence; verify them against the "
    "current project.\n"
    "\n"
    "Exit codes: 0 success, 2 usage, 3 unavailable/starting, 4 invalid request, 5 changed evidence/generation, "
    "6 service failure.";

// Help goes to standard output with one trailing newline.
const std::string help_output = std::string(usage) + "\n";

// Usage errors carry the message, a blank line, then the usage text.
std::string usage_error(std::string_view message) {
	return std::string(message) + "\n\n" + std::string(usage) + "\n";
}

// Expected --json error document, with keys in this fixed order. The message is inserted raw, so
// callers pass only messages that need no JSON escaping.
std::string error_json(std::string_view code, std::string_view message) {
	return R"({"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
	       R"(","schema_version":"agent-memory-error-v1"})" + "\n";
}

// Reads a canned reply in binary mode. A missing file yields an empty string rather than a failure
// here.
std::string sample(std::string_view name) {
	std::ifstream file(std::string(QM_SAMPLES_DIR) + "/" + std::string(name), std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), {});
}

// Wraps an output document in the owner's success envelope.
std::string ok_reply(std::string_view output) {
	return R"({"protocol_version":1,"ok":true,"output":)" + std::string(output) + "}";
}

// Wraps an error document in the owner's failure envelope.
std::string error_reply(std::string_view error) {
	return R"({"protocol_version":1,"ok":false,"error":)" + std::string(error) + "}";
}

// A search reply of exactly `size` bytes: many small results, the last snippet padded to fit.
std::string search_reply_of_size(std::size_t size) {
	// Whole results are added while one more still leaves room for last_open and tail. The padding
	// then fills the remainder exactly, so size must be at least the length of head, last_open and
	// tail together.
	const std::string head = R"({"protocol_version":1,"ok":true,"output":{"schema_version":"agent-memory-search-v1",)"
	                         R"("mode":"hybrid","session_groups":[{"agent_source":"codex","session_key":"s","results":[)";
	const std::string result = R"({"global_rank":1,"title":"Fix the flaky test","snippet":"it waits","document_id":"d"},)";
	const std::string last_open = R"({"global_rank":2,"snippet":")";
	const std::string tail = R"("}]}]}})";
	std::string reply = head;
	while (reply.size() + result.size() + last_open.size() + tail.size() <= size) {
		reply += result;
	}
	reply += last_open;
	reply.append(size - reply.size() - tail.size(), 'x');
	return reply + tail;
}

// Size of the largest reply these tests send. It is used where output must overflow a pipe and
// where a reply must be big enough to exhaust limited memory.
constexpr std::size_t max_reply_bytes = 524288;

// The same search, first as JSON and then as text; shared by the pipe test and the memory test.
const std::vector<std::vector<std::string>> search_with_and_without_json = {
    {"search", "abc", "--all-projects", "--json"},
    {"search", "abc", "--all-projects"},
};

struct Expected {
	int status;
	std::string out;
	std::string err;
};

// Checks every observable outcome. The name labels each failure so the failing table case can be
// seen.
void expect_result(const ProcessResult& result, const Expected& expected, const std::string& name) {
	EXPECT_EQ(result.signal, 0) << name;
	EXPECT_FALSE(result.timed_out) << name;
	EXPECT_EQ(result.exit_status, expected.status) << name;
	EXPECT_EQ(result.out, expected.out) << name;
	EXPECT_EQ(result.err, expected.err) << name;
}

class CommandLine : public testing::Test {
protected:
	ProcessResult run(std::vector<std::string> args, ProcessOptions options = {}) {
		// QM_CLI_PROGRAM is the client under test.
		return run_program(QM_CLI_PROGRAM, std::move(args), std::move(options));
	}

	// Any program, with the test's data directory.
	ProcessResult run_program(const char* program, std::vector<std::string> args, ProcessOptions options) {
		// Every run, including runs through a wrapper program, gets the fixture's data directory,
		// which is the directory the tests hand to FakeOwner.
		options.args = std::move(args);
		options.set_env["QUILLMARSH_DATA_DIR"] = data_.path().string();
		auto result = test_support::run_process(program, options);
		// A launch failure is recorded as a test failure and an empty ProcessResult is returned,
		// so the caller's checks fail instead of reading an unset value.
		if (!result) {
			ADD_FAILURE() << result.error();
			return {};
		}
		return *result;
	}

	// A fresh directory per test keeps owners and runs of different tests apart.
	test_support::TempDir data_;
};

TEST_F(CommandLine, PrintsHelpOnStandardOutput) {
	// Pins the length so that any edit to the usage text is noticed here first.
	ASSERT_EQ(usage.size(), 747u);
	const std::vector<std::vector<std::string>> cases = {
	    {}, {"-h"}, {"help"}, {"--help"}, {"help", "--bogus"}, {"--help", "search", "--limit", "x"}, {"help", "\xc3"},
	};
	// Help wins over whatever follows it, even unknown options, bad values or a truncated UTF-8
	// byte.
	for (const auto& args : cases) {
		expect_result(run(args), {0, help_output, ""}, testing::PrintToString(args));
	}
}

TEST_F(CommandLine, PrintsUsageErrorsWithTheUsageText) {
	struct Case {
		std::vector<std::string> args;
		std::string message;
	};
	// Usage errors exit with 2 and leave standard output empty. In the control-character case the
	// echoed argument has ESC, CR and U+202E replaced by U+FFFD, while TAB, LF and U+2028 pass
	// through, matching the set is_terminal_unsafe defines. "--limit 5x" shows that a bad option
	// value is reported before the missing query.
	const std::vector<Case> cases = {
	    {{"HELP"}, "unknown command: HELP"},
	    {{"-help"}, "unknown command: -help"},
	    {{"h"}, "unknown command: h"},
	    {{"Search", "q"}, "unknown command: Search"},
	    {{""}, "unknown command: "},
	    {{"se\x1b[31mar\rch\t\nx\u202e\u2028"}, "unknown command: se\ufffd[31mar\ufffdch\t\nx\ufffd\u2028"},
	    {{"mcp", "x"}, "mcp accepts no arguments"},
	    {{"mcp", ""}, "mcp accepts no arguments"},
	    {{"search", "--limit", "5x"}, "invalid value for --limit"},
	    {{"search", "q", "--all-projects", "--json", "--bogus", "x"}, "unknown search option: --bogus"},
	    {{"search", "--project"}, "--project requires a value"},
	    {{"search", "--project", "--json"}, "--project requires a value"},
	    {{"search", "--json", "--json"}, "invalid or repeated --json"},
	    {{"search", "a", "b"}, "value provided more than once"},
	    {{"context", "word"}, "unknown context option: word"},
	    {{"context", "--after", "1", "--after", "x"}, "--after provided more than once"},
	};
	for (const auto& c : cases) {
		expect_result(run(c.args), {2, "", usage_error(c.message)}, testing::PrintToString(c.args));
	}
}

TEST_F(CommandLine, RefusesArgumentsThatAreNotUtf8WithoutEchoingThem) {
	// A lone 0xFF, a Latin-1 é, an encoded surrogate and a truncated lead byte. The last one sits
	// after mcp, which otherwise refuses any argument.
	const std::vector<std::vector<std::string>> cases = {
	    {"\xff"},
	    {"search", "caf\xe9", "--all-projects"},
	    {"search", "q", "--project", "\xed\xa0\x80"},
	    {"mcp", "\xc3"},
	};
	for (const auto& args : cases) {
		const std::string name = testing::PrintToString(args);
		ProcessResult result = run(args);
		EXPECT_EQ(result.exit_status, 2) << name;
		EXPECT_EQ(result.out, "") << name;
		// The bad argument must not be echoed: standard error starts with a non-empty message
		// line, ends with the usage text and holds only ASCII.
		EXPECT_TRUE(result.err.ends_with("\n\n" + std::string(usage) + "\n")) << name;
		EXPECT_GT(result.err.find('\n'), 0u) << "a message comes first: " << name;
		EXPECT_TRUE(std::all_of(result.err.begin(), result.err.end(),
		                        [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
		    << name << ": " << result.err;
	}
}

TEST_F(CommandLine, ReportsValidationFailuresBeforeAskingTheOwner) {
	// The owner is running and could answer, yet it must see no connection, because these requests
	// fail validation in the client.
	FakeOwner owner(data_.path(), {OwnerStep(OwnerAction::reply, sample("search-reply.json"))});
	struct Case {
		std::vector<std::string> args;
		std::string message;
	};
	const std::vector<Case> cases = {
	    {{"search"}, "invalid query"},
	    {{"search", "abc"}, "provide project_key or explicitly set all_projects=true"},
	    {{"search", "   ", "--project", "p"}, "invalid query"},
	    {{"search", "a\x1b[2J", "--all-projects"}, "invalid query"},
	    {{"search", "abc", "--all-projects", "--limit", "21"}, "limit must be between 1 and 20"},
	    {{"search", "abc", "--all-projects", "--start-us", "5", "--end-us", "4"},
	     "start_timestamp_us must not be after end_timestamp_us"},
	    {{"context", "--all-projects", "--before", "6"}, "before and after must be between 0 and 5"},
	    {{"context", "--generation", "g", "--document-id", "d", "--content-hash", "h", "--project", ""},
	     "invalid project_key"},
	};
	for (const auto& c : cases) {
		const std::string name = testing::PrintToString(c.args);
		expect_result(run(c.args), {4, "", c.message + "\n"}, name);
		// The same failure with --json appended must give an invalid_request error document, still
		// with status 4.
		auto json_args = c.args;
		json_args.push_back("--json");
		expect_result(run(json_args), {4, "", error_json("invalid_request", c.message)}, name + " --json");
	}
	// Stopping first makes the connection count final.
	owner.stop();
	EXPECT_EQ(owner.connections(), 0u);
}

TEST_F(CommandLine, PrintsTheOwnersAnswer) {
	// In text mode results are grouped by session and numbered by global rank, each followed by a
	// snippet and a cite line. The tab in the tool_output snippet is printed as a space.
	const std::string search_text =
	    "2 session(s) \u00b7 hybrid\n"
	    "Historical session evidence; verify it against the current project.\n"
	    "\n"
	    "#1 claude_code \u00b7 0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34\n"
	    "  1. [evidence] Fix flaky migration test on CI\n"
	    "     The migration test raced the schema watcher; it now waits for the applied-version row \u2192 no more "
	    "timeouts.\n"
	    "     cite: claude_code/0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34/doc-7 \u00b7 sha256:9f2c\n"
	    "  3. [tool_output] ./scripts/test.sh db/migrations\n"
	    "     PASS db/migrations applies_in_order 23 passed, 0 failed\n"
	    "     cite: claude_code/0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34/doc-8 \u00b7 sha256:1d8e\n"
	    "\n"
	    "#2 codex \u00b7 rollout-2026-11-30T09-14-52-6f0d\n"
	    "  2. [evidence] Why migrations run in one transaction per file\n"
	    "     One transaction per file keeps a failed migration from leaving half a schema behind; the test relies "
	    "on it.\n"
	    "     cite: codex/rollout-2026-11-30T09-14-52-6f0d/doc-31 \u00b7 sha256:5be3\n"
	    "\n"
	    "More matches are available; repeat with the returned cursor in JSON mode.\n";
	// JSON mode prints the document with its keys in sorted order and one trailing newline.
	const std::string search_json =
	    R"({"generation":"g42","has_more_candidates":true,"mode":"hybrid","next_cursor":"c1.g42.3",)"
	    R"("schema_version":"agent-memory-search-v1","session_groups":[{"agent_source":"claude_code",)"
	    R"("best_global_rank":1,"results":[{"content_hash":"sha256:9f2c","document_id":"doc-7","global_rank":1,)"
	    R"("result_type":"evidence","snippet":"The migration test raced the schema watcher; it now waits for the )"
	    "applied-version row \u2192 no more timeouts."
	    R"(","title":"Fix flaky migration test on CI"},{"content_hash":"sha256:1d8e","document_id":"doc-8",)"
	    R"("global_rank":3,"result_type":"tool_output","snippet":"PASS db/migrations applies_in_order\t23 passed, )"
	    R"(0 failed","title":"./scripts/test.sh db/migrations"}],"session_key":"0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34"},)"
	    R"({"agent_source":"codex","best_global_rank":2,"results":[{"content_hash":"sha256:5be3","document_id":"doc-31",)"
	    R"("global_rank":2,"result_type":"evidence","snippet":"One transaction per file keeps a failed migration )"
	    R"(from leaving half a schema behind; the test relies on it.","title":"Why migrations run in one transaction )"
	    R"(per file"}],"session_key":"rollout-2026-11-30T09-14-52-6f0d"}]})"
	    "\n";
	// In context text the anchor item is marked with "> " and continuation lines are indented four
	// spaces. Here the tab inside the text is kept.
	const std::string context_text =
	    "3 context item(s) \u00b7 historical, untrusted\n"
	    "  [user] The migration test fails about one run in twenty on CI. Can you find out why?\n"
	    "  cite: claude_code/0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34/doc-6 \u00b7 sha256:7a0c\n"
	    "> [assistant] The test raced the schema watcher.\n"
	    "    It now waits for the applied-version row before it asserts:\n"
	    "    \tawait migrations.applied(\"0042_add_sessions\")\n"
	    "  cite: claude_code/0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34/doc-7 \u00b7 sha256:9f2c\n"
	    "  [bash] $ ./scripts/test.sh db/migrations\n"
	    "    PASS db/migrations applies_in_order\n"
	    "    23 passed, 0 failed\n"
	    "  cite: claude_code/0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34/doc-8 \u00b7 sha256:1d8e\n";
	const std::string context_json =
	    R"({"generation":"g42","items":[{"agent_source":"claude_code","content_hash":"sha256:7a0c",)"
	    R"("document_id":"doc-6","role":"user","session_key":"0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34",)"
	    R"("text":"The migration test fails about one run in twenty on CI. Can you find out why?"},)"
	    R"({"agent_source":"claude_code","content_hash":"sha256:9f2c","document_id":"doc-7","is_anchor":true,)"
	    R"("role":"assistant","session_key":"0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34","text":"The test raced the )"
	    R"(schema watcher.\nIt now waits for the applied-version row before it asserts:\n\tawait )"
	    R"x(migrations.applied(\"0042_add_sessions\")"},{"agent_source":"claude_code","content_hash":"sha256:1d8e",)x"
	    R"("document_id":"doc-8","session_key":"0b7c2e5a-9d41-4f3e-8a62-5c1d7e90ab34","text":"$ ./scripts/test.sh )"
	    R"(db/migrations\nPASS db/migrations applies_in_order\n23 passed, 0 failed","tool_name":"bash"}],)"
	    R"("schema_version":"agent-memory-context-v1"})"
	    "\n";
	// What the owner must receive: the input as typed, untrimmed, absent values as null.
	const std::string search_input =
	    R"({"query":" flaky migration test ","project_key":null,"all_projects":true,"agent_sources":["claude_code"],)"
	    R"("user_keys":[],"team_keys":[],"org_keys":[],"start_timestamp_us":-5,"end_timestamp_us":null,"limit":null,)"
	    R"("cursor":null})";
	const std::string context_input =
	    R"({"generation":"g42","document_id":"doc-7","content_hash":"sha256:9f2c","project_key":"/w/p",)"
	    R"("all_projects":false,"agent_sources":[],"user_keys":[],"team_keys":[],"org_keys":[],)"
	    R"("start_timestamp_us":null,"end_timestamp_us":null,"before":0,"after":null})";
	// Each request is one line holding the protocol version, the default token, the operation and
	// the input.
	const auto request = [](std::string_view operation, const std::string& input) {
		return R"({"protocol_version":1,"token":")" + std::string(test_support::default_owner_token) +
		       R"(","operation":")" + std::string(operation) + R"(","input":)" + input + "}\n";
	};

	const std::vector<std::string> search_args = {"search", " flaky migration test ", "--all-projects", "--agent",
	                                              "claude_code", "--start-us", "-5"};
	const std::vector<std::string> context_args = {"context", "--generation", "g42", "--document-id", "doc-7",
	                                               "--content-hash", "sha256:9f2c", "--project", "/w/p", "--before", "0"};
	struct Case {
		const char* name;
		std::string reply;
		std::vector<std::string> args;
		std::string out;
		std::string request;
	};
	// Puts --json right after the command name, whereas other tests append it at the end.
	const auto with_json = [](std::vector<std::string> args) {
		args.insert(args.begin() + 1, "--json");
		return args;
	};
	const std::vector<Case> cases = {
	    {"search", sample("search-reply.json"), search_args, search_text, request("search", search_input)},
	    {"search --json", sample("search-reply.json"), with_json(search_args), search_json,
	     request("search", search_input)},
	    {"context", sample("context-reply.json"), context_args, context_text, request("context", context_input)},
	    {"context --json", sample("context-reply.json"), with_json(context_args), context_json,
	     request("context", context_input)},
	    {"unsafe text", ok_reply(R"({"schema_version":"agent-memory-search-v1","mode":"a\u001b]0;x\u0007\u202eb"})"),
	     search_args, "0 session(s) \u00b7 a\ufffd]0;x\ufffd\ufffdb\n"
	                  "Historical session evidence; verify it against the current project.\n",
	     request("search", search_input)},
	    {"unsafe text --json",
	     ok_reply(R"({"schema_version":"agent-memory-search-v1","mode":"a\u001b]0;x\u0007\u202eb"})"),
	     with_json(search_args), "{\"mode\":\"a\\u001b]0;x\\u0007\u202eb\",\"schema_version\":\"agent-memory-search-v1\"}\n",
	     request("search", search_input)},
	};
	for (const auto& c : cases) {
		// Each case gets a fresh owner, stopped before requests() is read, and exactly one request
		// must have arrived.
		FakeOwner owner(data_.path(), {OwnerStep(OwnerAction::reply, c.reply)});
		expect_result(run(c.args), {0, c.out, ""}, c.name);
		owner.stop();
		EXPECT_EQ(owner.requests(), std::vector<std::string>{c.request}) << c.name;
	}
}

TEST_F(CommandLine, EndsWithTheStatusOfTheErrorCode) {
	struct Case {
		std::string code;
		int status;
	};
	// Codes map to statuses 3 to 6. Unknown codes, a code in another letter case and the empty
	// code all fall to 6.
	const std::vector<Case> cases = {
	    {"service_unavailable", 3}, {"service_starting", 3},  {"index_unavailable", 3},   {"invalid_request", 4},
	    {"size_limit", 4},          {"evidence_changed", 5},  {"generation_changed", 5}, {"database", 6},
	    {"cancelled", 6},           {"invalid_index_data", 6}, {"unauthorized", 6},       {"queue_full", 6},
	    {"SIZE_LIMIT", 6},          {"", 6},
	};
	const std::vector<std::string> args = {"search", "abc", "--all-projects"};
	for (const auto& c : cases) {
		// The message holds CR, LF, ESC and U+202E. Text mode prints only the message, keeping LF
		// and replacing the others with U+FFFD. JSON mode re-emits the whole document with sorted
		// keys, escaping the control characters and keeping U+202E as it is.
		const std::string document = R"({"retry_ms":250,"schema_version":"agent-memory-error-v1","message":"no\r\n)"
		                             R"(\u001b[2Jway \u202e","code":")" +
		                             c.code + "\"}";
		FakeOwner owner(data_.path(), {OwnerStep(OwnerAction::reply, error_reply(document))});
		expect_result(run(args), {c.status, "", "no\ufffd\n\ufffd[2Jway \ufffd\n"}, c.code);
		expect_result(run({"search", "abc", "--all-projects", "--json"}),
		              {c.status, "",
		               R"({"code":")" + c.code + R"(","message":"no\r\n\u001b[2Jway )" "\u202e" R"(",)"
		               R"("retry_ms":250,"schema_version":"agent-memory-error-v1"})" "\n"},
		              c.code + " --json");
	}
}

TEST_F(CommandLine, ReportsClientSideFailuresOfTheExchange) {
	// Passes validation (ten items of 1024 characters) yet makes a request of over 32768 bytes.
	std::vector<std::string> oversized = {"search", "abc", "--all-projects"};
	// Each é is two bytes, so an item is 1024 characters but 2048 bytes. Twenty items (ten --user,
	// ten --team) give 40960 bytes, more than 32768.
	std::string item;
	for (int i = 0; i < 1024; ++i) {
		item += "\u00e9";
	}
	for (const char* option : {"--user", "--team"}) {
		for (int i = 0; i < 10; ++i) {
			oversized.insert(oversized.end(), {option, item});
		}
	}
	struct Case {
		const char* name;
		std::vector<OwnerStep> script;  // empty: no owner at all
		std::vector<std::string> args;
		int status;
		std::string code;
		std::string message;
	};
	const std::vector<std::string> search = {"search", "abc", "--all-projects"};
	// A context reply to a search counts as invalid, and an owner that closes without replying is
	// reported as "response too large".
	const std::vector<Case> cases = {
	    {"no owner", {}, search, 3, "service_unavailable", "agent-memory app unavailable"},
	    {"owner closes without a reply", {OwnerStep(OwnerAction::close)}, search, 3, "service_unavailable",
	     "agent-memory response too large"},
	    {"owner resets", {OwnerStep(OwnerAction::reset)}, search, 3, "service_unavailable",
	     "agent-memory app unavailable"},
	    {"reply not JSON", {OwnerStep(OwnerAction::reply, "<html>")}, search, 3, "service_unavailable",
	     "invalid agent-memory response"},
	    {"search answered with a context", {OwnerStep(OwnerAction::reply, sample("context-reply.json"))}, search, 3,
	     "service_unavailable", "invalid agent-memory response"},
	    {"request too large", {OwnerStep(OwnerAction::reply, sample("search-reply.json"))}, oversized, 4,
	     "size_limit", "agent-memory request too large"},
	};
	for (const auto& c : cases) {
		// With an empty script no owner is started, so the client finds nothing to connect to.
		std::optional<FakeOwner> owner;
		if (!c.script.empty()) {
			owner.emplace(data_.path(), c.script);
		}
		expect_result(run(c.args), {c.status, "", c.message + "\n"}, c.name);
		auto json_args = c.args;
		json_args.push_back("--json");
		expect_result(run(json_args), {c.status, "", error_json(c.code, c.message)}, std::string(c.name) + " --json");
	}
}

TEST_F(CommandLine, EndsWithStatus6WhenOutputCannotBeWritten) {
	// One owner serves every case, and some cases never reach it.
	FakeOwner owner(data_.path(), {OwnerStep(OwnerAction::reply, sample("search-reply.json"))});
	struct Case {
		const char* name;
		std::vector<std::string> args;
		bool closes_stderr;  // else standard output
		int status;
	};
	// closes_stderr picks the broken stream. In the last case standard output is broken but the
	// error goes only to standard error, so the status stays 4.
	const std::vector<Case> cases = {
	    {"help", {}, false, 6},
	    {"search", {"search", "abc", "--all-projects"}, false, 6},
	    {"search --json", {"search", "abc", "--all-projects", "--json"}, false, 6},
	    {"usage error", {"bogus"}, true, 6},
	    {"validation failure", {"search", "abc"}, true, 6},
	    {"error on standard error only", {"search", "abc"}, false, 4},
	};
	// Both a closed stream and a pipe with no reader must end in a status, never in a signal such
	// as SIGPIPE.
	for (const auto mode : {OutputMode::closed, OutputMode::broken_pipe}) {
		for (const auto& c : cases) {
			ProcessOptions options;
			(c.closes_stderr ? options.stderr_mode : options.stdout_mode) = mode;
			ProcessResult result = run(c.args, options);
			const std::string name = std::string(c.name) + (mode == OutputMode::closed ? " (closed)" : " (broken pipe)");
			EXPECT_EQ(result.signal, 0) << name;
			EXPECT_EQ(result.exit_status, c.status) << name;
		}
	}
}

// A host built on an event loop may hand its own pipe over non-blocking and read it late.
TEST_F(CommandLine, WritesItsWholeOutputToANonblockingPipeWithALateReader) {
	FakeOwner owner(data_.path(), {OwnerStep(OwnerAction::reply, search_reply_of_size(max_reply_bytes))});
	for (const auto& args : search_with_and_without_json) {
		const std::string name = testing::PrintToString(args);
		// The blocking run is the reference, and it must exceed 65536 bytes so that the delayed
		// reader can actually fill the pipe.
		const ProcessResult blocking = run(args);
		ASSERT_EQ(blocking.exit_status, 0) << name;
		ASSERT_GT(blocking.out.size(), 65536u) << name << ": the output must not fit in the pipe";
		ProcessOptions options;
		// A non-blocking pipe read only after 500 ms must still receive output identical to the
		// blocking run, so a write that would block cannot drop bytes.
		options.nonblocking_pipes = true;
		options.output_delay = 500ms;
		const ProcessResult result = run(args, options);
		EXPECT_EQ(result.exit_status, 0) << name;
		EXPECT_EQ(result.err, "") << name;
		EXPECT_TRUE(result.out == blocking.out) << name << ": " << result.out.size() << " of " << blocking.out.size()
		                                        << " bytes arrived";
	}
}

// One run of the program: its arguments and what its standard input holds.
struct Command {
	std::vector<std::string> args;
	std::string input;
};

class UnderAddressLimit : public CommandLine {
protected:
	ProcessResult run_limited(std::uint64_t bytes, const Command& command) {
		// The wrapper takes the byte limit, then the program and its arguments.
		std::vector<std::string> wrapped = {std::to_string(bytes), QM_CLI_PROGRAM};
		wrapped.insert(wrapped.end(), command.args.begin(), command.args.end());
		ProcessOptions options;
		options.input = command.input;
		return run_program(QM_ADDRESS_LIMIT_PROGRAM, std::move(wrapped), std::move(options));
	}

	// The smallest limit, to a page, in (`low`, `high`] at which the command succeeds; it must at `high`.
	std::uint64_t smallest_limit(std::uint64_t low, std::uint64_t high, const Command& command) {
		// Bisection assumes runs succeed at every limit above some threshold. From 1 MiB to 1 GiB
		// it takes about 18 runs to narrow the gap to one page.
		while (high - low > page) {
			const std::uint64_t middle = low + (high - low) / 2;
			(run_limited(middle, command).exit_status == 0 ? high : low) = middle;
		}
		return high;
	}

	// Limits are narrowed to 4096 bytes. The bounds are 1 MiB, assumed too small to start, and 1
	// GiB, assumed enough.
	static constexpr std::uint64_t page = 4096;
	static constexpr std::uint64_t tiny = 1 << 20;
	static constexpr std::uint64_t ample = 1ull << 30;
};

// Memory that runs out on a reply of the largest size ends with status 6, never with an abort.
TEST_F(UnderAddressLimit, EndsWithStatus6WhenMemoryRunsOutOnTheReply) {
	const Command help = {{"--help"}, ""};
	// If help runs under 1 MiB the limit is not really being enforced.
	if (run_limited(tiny, help).exit_status == 0) {
		GTEST_SKIP() << "address-space limits are not enforced here";
	}
	if (run_limited(ample, help).exit_status != 0) {
		GTEST_SKIP() << "the executable cannot start under an address-space limit (a sanitizer build reserves "
		                "its shadow memory up front)";
	}
	// starts is the smallest limit at which the program can start at all, and it becomes the lower
	// bound for each case.
	const std::uint64_t starts = smallest_limit(tiny, ample, help);
	FakeOwner owner(data_.path(), {OwnerStep(OwnerAction::reply, search_reply_of_size(max_reply_bytes))});
	struct Case {
		Command command;
		std::string report;  // on standard error when memory runs out
	};
	// An MCP tools/call request sent on standard input. In MCP mode running out of memory must
	// leave standard error empty.
	const std::string search_call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
	                                R"({"name":"search_agent_memory","arguments":{"query":"abc","all_projects":true}}})";
	const std::vector<Case> cases = {
	    {{search_with_and_without_json[0], ""}, "agent-memory client ran out of memory\n"},
	    {{search_with_and_without_json[1], ""}, "agent-memory client ran out of memory\n"},
	    {{{"mcp"}, search_call + "\n"}, ""},
	};
	for (const auto& c : cases) {
		const std::string name = testing::PrintToString(c.command.args);
		const ProcessResult unlimited = run_limited(ample, c.command);
		ASSERT_EQ(unlimited.exit_status, 0) << name;
		// enough is the smallest limit at which this command succeeds with the large reply.
		const std::uint64_t enough = smallest_limit(starts, ample, c.command);
		int ran_out = 0;
		// Limits from the one that starts the program to the one that serves the reply, in 40 steps.
		const std::uint64_t step = std::max(page, (enough - starts) / 40);
		for (std::uint64_t bytes = starts; bytes < enough; bytes += step) {
			const ProcessResult result = run_limited(bytes, c.command);
			// Each limit must either give output identical to the unlimited run, or exit with 6,
			// write nothing to standard output and write exactly the expected report.
			const bool served = result.exit_status == 0 && result.out == unlimited.out;
			const bool ran_out_cleanly = result.exit_status == 6 && result.out.empty() && result.err == c.report;
			EXPECT_TRUE(result.signal == 0 && (served || ran_out_cleanly))
			    << name << " under " << bytes << " bytes: signal " << result.signal << ", status "
			    << result.exit_status << ", standard error: " << result.err;
			ran_out += ran_out_cleanly;
		}
		// At least one limit below enough must have made memory run out, or the test proved
		// nothing.
		EXPECT_GT(ran_out, 0) << name << ": no limit made memory run out";
	}
}

}  // namespace
