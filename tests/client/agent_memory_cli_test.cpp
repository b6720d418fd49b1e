/*
 * Tests the command-line front end: the search and context argument parsers, terminal sanitizing,
 * exit-status mapping and the text renderers. Parsers return a CliCommand whose kind is either a
 * usage error or a filled Search or Context record. Each test checks either the first error
 * reported or the fields as typed. Renderers take a parsed JSON Value and print defaults instead
 * of failing when keys are missing or of the wrong type. Their strings pass through the
 * sanitizers, as the replaced tabs, newlines and U+202E in the expected output show.
 */
#include <gtest/gtest.h>

#include "agent_memory_cli/agent_memory_cli.hpp"

namespace {

using namespace agent_memory_cli;
using strict_json::Value;

// Returns an empty string when the command parsed into a record, so an empty expected error means
// the arguments were accepted.
std::string usage_error_of(const CliCommand& command) {
	auto* error = std::get_if<CliCommand::UsageError>(&command.kind);
	return error ? error->message : "";
}

TEST(SearchOptions, ReportTheFirstUsageError) {
	struct Case {
		std::vector<std::string> args;
		std::string error;
	};
	// The value check comes first: a lone "--bogus" or "--help" reports a missing value, and only
	// with a value is the option reported as unknown. A next word starting with "--" is not taken
	// as a value, but "-", "" and "-5" are. --limit takes decimal digits with at most one leading
	// plus, up to 18446744073709551615, and the timestamps take the signed 64-bit range. A
	// positional word and --query share one slot, in which an empty first value does not count as
	// given. The first error in argument order wins.
	const std::vector<Case> cases = {
	    {{"word"}, ""},
	    {{}, ""},
	    {{"--bogus"}, "--bogus requires a value"},
	    {{"--bogus", "x"}, "unknown search option: --bogus"},
	    {{"-", "x"}, "unknown search option: -"},
	    {{"--", "x"}, "unknown search option: --"},
	    {{"-h"}, "-h requires a value"},
	    {{"--help"}, "--help requires a value"},
	    {{"--project", "--json"}, "--project requires a value"},
	    {{"--project", "--all-projects"}, "--project requires a value"},
	    {{"--project", "--x"}, "--project requires a value"},
	    {{"--project", "-"}, ""},
	    {{"--project", ""}, ""},
	    {{"--start-us", "-5"}, ""},
	    {{"--project", "a", "--project", "b"}, "--project provided more than once"},
	    {{"--cursor", "a", "--cursor", "b"}, "--cursor provided more than once"},
	    {{"--limit", "1", "--limit", "x"}, "--limit provided more than once"},
	    {{"--limit", "5x"}, "invalid value for --limit"},
	    {{"--limit", " 5"}, "invalid value for --limit"},
	    {{"--limit", "-0"}, "invalid value for --limit"},
	    {{"--limit", "1e3"}, "invalid value for --limit"},
	    {{"--limit", "++5"}, "invalid value for --limit"},
	    {{"--limit", "+"}, "invalid value for --limit"},
	    {{"--limit", ""}, "invalid value for --limit"},
	    {{"--limit", "0x10"}, "invalid value for --limit"},
	    {{"--limit", "18446744073709551616"}, "invalid value for --limit"},
	    {{"--limit", "18446744073709551615"}, ""},
	    {{"--start-us", "-9223372036854775809"}, "invalid value for --start-us"},
	    {{"--end-us", "9223372036854775808"}, "invalid value for --end-us"},
	    {{"--end-us", "+-5"}, "invalid value for --end-us"},
	    {{"--end-us", "-"}, "invalid value for --end-us"},
	    {{"a", "b"}, "value provided more than once"},
	    {{"a", "--query", "b"}, "value provided more than once"},
	    {{"", "b"}, ""},
	    {{"--json", "--json"}, "invalid or repeated --json"},
	    {{"--all-projects", "x", "--all-projects"}, "invalid or repeated --all-projects"},
	    {{"--bogus", "x", "--limit", "z"}, "unknown search option: --bogus"},
	    {{"--generation", "g"}, "unknown search option: --generation"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(usage_error_of(parse_search_args(c.args)), c.error) << testing::PrintToString(c.args);
	}
}

TEST(SearchOptions, FillTheRecordAsTyped) {
	// Parsing keeps the query untrimmed and the agents in order with duplicates. It reads "+007"
	// as 7 and stores the empty cursor as given. It does not apply the limit or source-count rules
	// of validation.
	auto command = parse_search_args({"--agent", "b", " q ", "--agent", "a", "--agent", "b", "--limit", "+007",
	                                  "--start-us", "-5", "--all-projects", "--json", "--cursor", ""});
	auto* search = std::get_if<CliCommand::Search>(&command.kind);
	ASSERT_NE(search, nullptr);
	EXPECT_EQ(search->input.query, " q ");
	EXPECT_EQ(search->input.agent_sources, (std::vector<std::string>{"b", "a", "b"}));
	EXPECT_EQ(search->input.limit, 7u);
	EXPECT_EQ(search->input.start_timestamp_us, -5);
	EXPECT_TRUE(search->input.all_projects);
	EXPECT_TRUE(search->json);
	EXPECT_EQ(search->input.cursor, "");
	// project_key stays unset when only --all-projects is given.
	EXPECT_FALSE(search->input.project_key);
}

TEST(ContextOptions, KnowOnlyTheirOwnOptions) {
	struct Case {
		std::vector<std::string> args;
		std::string error;
	};
	// Context takes no positional word, so any bare word, even "", is an unknown option, and
	// search-only options are refused. An empty --generation can be replaced by a later one, but a
	// non-empty one cannot. --before 6 parses because the parser does not enforce the 0 to 5
	// window, while a negative count is a parse error.
	const std::vector<Case> cases = {
	    {{}, ""},
	    {{"word"}, "unknown context option: word"},
	    {{""}, "unknown context option: "},
	    {{"--query", "q"}, "unknown context option: --query"},
	    {{"--limit", "1"}, "unknown context option: --limit"},
	    {{"--generation", "", "--generation", "g"}, ""},
	    {{"--generation", "a", "--generation", "g"}, "value provided more than once"},
	    {{"--before", "6", "--after", "0"}, ""},
	    {{"--after", "1", "--after", "1"}, "--after provided more than once"},
	    {{"--before", "-1"}, "invalid value for --before"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(usage_error_of(parse_context_args(c.args)), c.error) << testing::PrintToString(c.args);
	}
	// Worked trace: "" then "g" leaves generation "g", before 6 is stored as is, and content_hash,
	// never given, stays empty.
	auto command = parse_context_args({"--generation", "", "--generation", "g", "--document-id", "d", "--before", "6"});
	auto* context = std::get_if<CliCommand::Context>(&command.kind);
	ASSERT_NE(context, nullptr);
	EXPECT_EQ(context->input.generation, "g");
	EXPECT_EQ(context->input.before, 6u);
	EXPECT_EQ(context->input.content_hash, "");
}

TEST(TerminalSafety, ReplacesUnsafeCodePointsOneForOne) {
	// Each unsafe code point becomes exactly one U+FFFD: CR, ESC and U+202E are replaced, while
	// the following "[31m" text, LF, tab and U+2028 stay.
	EXPECT_EQ(sanitize_terminal_text("a\r\nb\x1b[31m\u202e\u2028\tc"), "a\ufffd\nb\ufffd[31m\ufffd\u2028\tc");
	// In single-line mode tab and LF become spaces, but CR is still replaced.
	EXPECT_EQ(sanitize_single_line("a\tb\nc\rd"), "a b c\ufffdd");
	EXPECT_EQ(sanitize_terminal_text(""), "");
	EXPECT_EQ(sanitize_terminal_text("\u00e9\u061c\ufeff\u2066"), "\u00e9\ufffd\ufffd\ufffd");
	// Invalid UTF-8 is replaced one for one: the stray 0xff byte, the ESC and the cut-short 0xc3
	// lead byte give three replacements.
	EXPECT_EQ(sanitize_terminal_text("a\xff\x1b\xc3"), "a\ufffd\ufffd\ufffd");
}

TEST(ExitStatus, FollowsTheCodeAlone) {
	// The status comes from an exact comparison of the code string. Service or index
	// unavailability gives 3, request problems 4 and changed evidence or generation 5.
	// unauthorized or any other string, even a case or trailing-space variant, gives 6. A
	// non-string or missing code falls back to 3.
	const std::vector<std::pair<Value, int>> cases = {
	    {{{"code", "service_unavailable"}}, 3}, {{{"code", "service_starting"}}, 3},
	    {{{"code", "index_unavailable"}}, 3},   {{{"code", "invalid_request"}}, 4},
	    {{{"code", "size_limit"}}, 4},          {{{"code", "SIZE_LIMIT"}}, 6},
	    {{{"code", "size_limit "}}, 6},         {{{"code", "evidence_changed"}}, 5},
	    {{{"code", "generation_changed"}}, 5},  {{{"code", "unauthorized"}}, 6},
	    {{{"code", "whatever"}}, 6},            {{{"code", 4}}, 3},
	    {Value::object(), 3},
	};
	for (const auto& [document, status] : cases) {
		EXPECT_EQ(exit_status_for_code(document), status) << document.dump();
	}
}

TEST(SearchLayout, PrintsDefaultsForMissingOrMistypedKeys) {
	// Without a session_groups array the count is 0 and the mode is "unknown"; the evidence
	// warning line is printed in every case here.
	EXPECT_EQ(render_search_text(Value::parse(R"({"schema_version":"agent-memory-search-v1"})")),
	          "0 session(s) \u00b7 unknown\nHistorical session evidence; verify it against the current project.\n");
	// An object for session_groups counts as zero groups, and the more-matches line appears for a
	// boolean true has_more_candidates.
	EXPECT_EQ(render_search_text(Value::parse(R"({"session_groups":{},"has_more_candidates":true})")),
	          "0 session(s) \u00b7 unknown\nHistorical session evidence; verify it against the current project.\n"
	          "\nMore matches are available; repeat with the returned cursor in JSON mode.\n");
	// A non-object group still counts and prints with rank 0 and unknown source and key; the
	// string "true" does not trigger the more-matches line.
	EXPECT_EQ(render_search_text(Value::parse(R"({"session_groups":[7],"has_more_candidates":"true"})")),
	          "1 session(s) \u00b7 unknown\nHistorical session evidence; verify it against the current project.\n"
	          "\n#0 unknown \u00b7 unknown\n");
	// Only a non-negative integer rank is printed: 3.0, -1 and "3" show as #0 and 7 as #7, while a
	// full 64-bit global_rank prints unchanged. A null result renders as an untitled evidence
	// entry with unknown cite fields. Tabs and newlines in single-line fields become spaces and
	// U+202E in a title is replaced. An all-space snippet is kept on its own indented line.
	EXPECT_EQ(render_search_text(Value::parse(R"({"mode":"hy\tbrid","session_groups":[{"best_global_rank":3.0,
	          "agent_source":"codex","session_key":"s\n1","results":[null,{"global_rank":18446744073709551615,
	          "result_type":"tool","title":"T\u202e","snippet":"  ","document_id":"d","content_hash":"h"}]},
	          {"best_global_rank":-1},{"best_global_rank":"3"},{"best_global_rank":7}]})")),
	          "4 session(s) \u00b7 hy brid\n"
	          "Historical session evidence; verify it against the current project.\n"
	          "\n#0 codex \u00b7 s 1\n"
	          "  0. [evidence] Untitled\n"
	          "     cite: codex/s 1/unknown \u00b7 unknown\n"
	          "  18446744073709551615. [tool] T\ufffd\n"
	          "       \n"
	          "     cite: codex/s 1/d \u00b7 h\n"
	          "\n#0 unknown \u00b7 unknown\n"
	          "\n#0 unknown \u00b7 unknown\n"
	          "\n#7 unknown \u00b7 unknown\n");
}

TEST(ContextLayout, IndentsFurtherLinesAndPicksTheLabel) {
	// A non-array items value counts as zero items.
	EXPECT_EQ(render_context_text(Value::parse(R"({"items":"x"})")), "0 context item(s) \u00b7 historical, untrusted\n");
	// Only a boolean true is_anchor gets the "> " marker, so 1 does not. A string role, even an
	// empty one, is used as the label ahead of tool_name. Without a string role tool_name is used,
	// and with neither the label is "evidence". Later lines of text are indented four spaces, so a
	// trailing newline leaves an indented empty line; tabs stay and CR is replaced.
	EXPECT_EQ(render_context_text(Value::parse(R"({"items":[
	          {"is_anchor":true,"role":"","tool_name":"bash","text":"one\ntwo\tcols\n","agent_source":"a",
	           "session_key":"s","document_id":"d","content_hash":"h"},
	          {"is_anchor":1,"tool_name":"grep","text":"x\ry"},
	          {"role":7,"tool_name":null}]})")),
	          "3 context item(s) \u00b7 historical, untrusted\n"
	          "> [] one\n    two\tcols\n    \n"
	          "  cite: a/s/d \u00b7 h\n"
	          "  [grep] x\ufffdy\n"
	          "  cite: unknown/unknown/unknown \u00b7 unknown\n"
	          "  [evidence] \n"
	          "  cite: unknown/unknown/unknown \u00b7 unknown\n");
}

}  // namespace
