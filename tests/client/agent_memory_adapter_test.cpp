/*
 * Table-driven tests fix the order of the adapter's request validation and the error-code mapping
 * of error_output. Each case starts from a known-good input and applies one change through a
 * lambda. It then compares the builder's result, folded to "ok" or the error text, with the
 * expected string, so a case passes only if its rule is the first to fail. The error tests check
 * that exact messages get their own codes and that other text falls back by case-sensitive
 * matching. They also check that the JSON envelope keeps the message byte for byte.
 */
#include <gtest/gtest.h>

#include "agent_memory_adapter/agent_memory_adapter.hpp"

namespace {

using agent_memory_adapter::build_context_request;
using agent_memory_adapter::build_search_request;
using agent_memory_adapter::error_output;

// Builds long inputs by concatenation; for a multibyte unit the byte length is times the unit
// size, so 512 copies of é are 1024 bytes but 512 characters.
std::string repeat(std::string_view unit, std::size_t times) {
	std::string text;
	for (std::size_t i = 0; i < times; ++i) {
		text += unit;
	}
	return text;
}

// Baseline with all_projects set, because a query with no scope fails validation; each case then
// changes only the fields it tests.
AgentMemorySearchInput search_for(std::string query) {
	AgentMemorySearchInput input;
	input.query = std::move(query);
	input.all_projects = true;
	return input;
}

// Folds success into "ok" so a single string column holds both successes and error messages.
std::string outcome(const tl::expected<void, std::string>& result) {
	return result ? "ok" : result.error();
}

TEST(SearchValidation, AppliesEachRuleInOrder) {
	struct Case {
		std::string name;
		std::function<void(AgentMemorySearchInput&)> change;
		std::string expected;
	};
	// Query checks trim white space first: two trailing spaces after 511 characters pass, and a
	// trailing tab or NEL is trimmed away. Length is counted in characters, not bytes. The same
	// tab or NEL inside the text fails. Agent sources are not trimmed before their checks, so a
	// trailing tab fails and so do 127 characters plus two spaces. "both scopes" shows the scope
	// choice is checked before the key's contents, and "first failure wins" shows query comes
	// before scope.
	const std::vector<Case> cases = {
	    {"plain", [](auto&) {}, "ok"},
	    {"spaces only", [](auto& in) { in.query = "   "; }, "invalid query"},
	    {"spaces around", [](auto& in) { in.query = "  abc  "; }, "ok"},
	    {"512 wide chars", [](auto& in) { in.query = repeat("\u00e9", 512); }, "ok"},
	    {"513 wide chars", [](auto& in) { in.query = repeat("\u00e9", 513); }, "invalid query"},
	    {"511 plus two spaces", [](auto& in) { in.query = repeat("a", 511) + "  "; }, "ok"},
	    {"tab at end", [](auto& in) { in.query = "abc\t"; }, "ok"},
	    {"tab inside", [](auto& in) { in.query = "a\tbc"; }, "invalid query"},
	    {"NEL at end", [](auto& in) { in.query = "abc\u0085"; }, "ok"},
	    {"NEL inside", [](auto& in) { in.query = "a\u0085bc"; }, "invalid query"},
	    {"zero-width space", [](auto& in) { in.query = "\u200ba\u200b"; }, "ok"},
	    {"no scope", [](auto& in) { in.all_projects = false; }, "provide project_key or explicitly set all_projects=true"},
	    {"both scopes", [](auto& in) { in.project_key = ""; }, "choose project_key or all_projects, not both"},
	    {"empty project", [](auto& in) { in.all_projects = false, in.project_key = ""; }, "invalid project_key"},
	    {"project 1024", [](auto& in) { in.all_projects = false, in.project_key = repeat("p", 1024); }, "ok"},
	    {"project 1025", [](auto& in) { in.all_projects = false, in.project_key = repeat("p", 1025); },
	     "invalid project_key"},
	    {"source tab at end", [](auto& in) { in.agent_sources = {"abc\t"}; }, "invalid agent_sources"},
	    {"source space before", [](auto& in) { in.agent_sources = {" abc"}; }, "ok"},
	    {"source 127 plus two spaces", [](auto& in) { in.agent_sources = {repeat("a", 127) + "  "}; },
	     "invalid agent_sources"},
	    {"ten sources", [](auto& in) { in.agent_sources.assign(10, "a"); }, "ok"},
	    {"eleven sources", [](auto& in) { in.agent_sources.assign(11, "a"); }, "invalid agent_sources"},
	    {"blank user", [](auto& in) { in.user_keys = {" "}; }, "invalid user_keys"},
	    {"team 1025", [](auto& in) { in.team_keys = {repeat("t", 1025)}; }, "invalid team_keys"},
	    {"org control", [](auto& in) { in.org_keys = {"o\x7fo"}; }, "invalid org_keys"},
	    {"equal bounds", [](auto& in) { in.start_timestamp_us = 5, in.end_timestamp_us = 5; }, "ok"},
	    {"start alone", [](auto& in) { in.start_timestamp_us = 5; }, "ok"},
	    {"start after end", [](auto& in) { in.start_timestamp_us = -5, in.end_timestamp_us = -10; },
	     "start_timestamp_us must not be after end_timestamp_us"},
	    {"limit 0", [](auto& in) { in.limit = 0; }, "limit must be between 1 and 20"},
	    {"limit 1", [](auto& in) { in.limit = 1; }, "ok"},
	    {"limit 20", [](auto& in) { in.limit = 20; }, "ok"},
	    {"limit 21", [](auto& in) { in.limit = 21; }, "limit must be between 1 and 20"},
	    {"limit max", [](auto& in) { in.limit = UINT64_MAX; }, "limit must be between 1 and 20"},
	    {"empty cursor", [](auto& in) { in.cursor = ""; }, "invalid cursor"},
	    {"cursor 257", [](auto& in) { in.cursor = repeat("c", 257); }, "invalid cursor"},
	    {"first failure wins", [](auto& in) { in.query = "", in.all_projects = false; }, "invalid query"},
	};
	for (const auto& c : cases) {
		// A fresh baseline per case keeps one case's change from leaking into the next.
		AgentMemorySearchInput input = search_for("abc");
		c.change(input);
		EXPECT_EQ(outcome(build_search_request(input)), c.expected) << c.name;
	}
}

TEST(ContextValidation, ChecksTheWindowFirstAndTheIdentitiesLast) {
	// The baseline holds all three identities and a scope, the least a context request needs to
	// pass.
	auto valid = [] {
		AgentMemoryContextInput input;
		input.generation = "g";
		input.document_id = "d";
		input.content_hash = "h";
		input.all_projects = true;
		return input;
	};
	struct Case {
		std::string name;
		std::function<void(AgentMemoryContextInput&)> change;
		std::string expected;
	};
	// The before/after window is checked before scope and the timestamp range before the
	// identities, so an empty generation with a reversed range reports the range error.
	const std::vector<Case> cases = {
	    {"plain", [](auto&) {}, "ok"},
	    {"window 5", [](auto& in) { in.before = 5, in.after = 5; }, "ok"},
	    {"after 6", [](auto& in) { in.after = 6; }, "before and after must be between 0 and 5"},
	    {"before 6 and no scope", [](auto& in) { in.before = 6, in.all_projects = false; },
	     "before and after must be between 0 and 5"},
	    {"empty generation and reversed range",
	     [](auto& in) { in.generation = "", in.start_timestamp_us = 2, in.end_timestamp_us = 1; },
	     "start_timestamp_us must not be after end_timestamp_us"},
	    {"generation 129", [](auto& in) { in.generation = repeat("g", 129); }, "invalid generation"},
	    {"document id blank", [](auto& in) { in.document_id = " "; }, "invalid document_id"},
	    {"content hash control", [](auto& in) { in.content_hash = "h\x01h"; }, "invalid content_hash"},
	};
	for (const auto& c : cases) {
		AgentMemoryContextInput input = valid();
		c.change(input);
		EXPECT_EQ(outcome(build_context_request(input)), c.expected) << c.name;
	}
}

TEST(ErrorOutput, PicksTheCodeByExactMessageThenBySubstring) {
	// An exact match wins: "search index unavailable" gives index_unavailable, but with a trailing
	// space it is no longer exact and gets service_unavailable. Matching is case sensitive, so
	// capitalised variants and the empty string fall back to invalid_request.
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"agent-memory app busy", "service_unavailable"},
	    {"search index unavailable", "index_unavailable"},
	    {"search index unavailable ", "service_unavailable"},
	    {"Agent-memory app starting", "invalid_request"},
	    {"agent-memory app starting", "service_starting"},
	    {"UNAVAILABLE", "invalid_request"},
	    {"Unavailable", "invalid_request"},
	    {"", "invalid_request"},
	    {"agent-memory app unavailable", "service_unavailable"},
	    {"invalid agent-memory request", "invalid_request"},
	    {"invalid agent-memory response", "service_unavailable"},
	    {"agent-memory request too large", "size_limit"},
	    {"selected evidence changed; search again", "evidence_changed"},
	    {"search index generation changed", "generation_changed"},
	    {"search database error", "database"},
	    {"search request superseded", "cancelled"},
	    {"invalid search index data", "invalid_index_data"},
	    {"agent-memory request unauthorized", "unauthorized"},
	    {"invalid agent-memory endpoint permissions", "service_unavailable"},
	    {"unsupported agent-memory transport version", "service_unavailable"},
	};
	for (const auto& [message, code] : cases) {
		EXPECT_EQ(error_output(message)["code"], code) << message;
	}
	// The envelope holds code, message and the fixed schema_version tag, written in alphabetical
	// key order.
	EXPECT_EQ(error_output("agent-memory request too large").dump(),
	          R"({"code":"size_limit","message":"agent-memory request too large","schema_version":"agent-memory-error-v1"})");
	// The message is copied without sanitizing, so a newline and U+200F survive in the output.
	EXPECT_EQ(error_output("line\nbreak\u200f")["message"], "line\nbreak\u200f");
}

}  // namespace
