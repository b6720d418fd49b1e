/*
 * Declares the two request records, their strict_json field tables, and AgentMemoryOperation.
 * AgentMemoryOperation wraps exactly one record and derives from it both the operation word and
 * the input JSON. Each table entry ties a JSON key to a member and says whether the key must be
 * present. Only query is Required for search; generation, document_id and content_hash are
 * Required for context. Every Defaulted key may be left out, and its member then keeps its initial
 * value.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "strict_json/strict_json.hpp"

// What a user or an agent asks of the agent memory. Plain data: values travel to the owner exactly
// as given, so nothing here trims, defaults or normalises.

struct AgentMemorySearchInput : strict_json::DeclaredRecord<AgentMemorySearchInput> {
	std::string query;
	std::optional<std::string> project_key;
	// A record may carry both all_projects and project_key, or neither; validate_scope refuses
	// both of those cases.
	bool all_projects = false;
	std::vector<std::string> agent_sources;
	std::vector<std::string> user_keys;
	std::vector<std::string> team_keys;
	std::vector<std::string> org_keys;
	// Signed microsecond timestamps. validate_time_range only compares them when both are set.
	std::optional<std::int64_t> start_timestamp_us;
	std::optional<std::int64_t> end_timestamp_us;
	// build_search_request treats an absent limit as 10 and accepts 1 through 20.
	std::optional<std::uint64_t> limit;
	std::optional<std::string> cursor;
};

struct AgentMemoryContextInput : strict_json::DeclaredRecord<AgentMemoryContextInput> {
	std::string generation;
	std::string document_id;
	std::string content_hash;
	std::optional<std::string> project_key;
	bool all_projects = false;
	std::vector<std::string> agent_sources;
	std::vector<std::string> user_keys;
	std::vector<std::string> team_keys;
	std::vector<std::string> org_keys;
	std::optional<std::int64_t> start_timestamp_us;
	std::optional<std::int64_t> end_timestamp_us;
	// build_context_request counts each absent value as 2 and refuses either one above 5. Being
	// unsigned, neither can go below 0.
	std::optional<std::uint64_t> before;
	std::optional<std::uint64_t> after;
};

// What the owner is asked to do, with the record it is asked about.
class AgentMemoryOperation {
public:
	struct Search {
		AgentMemorySearchInput input;
	};
	struct Context {
		AgentMemoryContextInput input;
	};

	// These constructors are implicit, so a Search or Context wrapper converts directly into an
	// operation.
	AgentMemoryOperation(Search search) : request_(std::move(search)) {
	}
	AgentMemoryOperation(Context context) : request_(std::move(context)) {
	}
	// The operation follows from the record, so front ends never pick it by hand.
	explicit AgentMemoryOperation(AgentMemorySearchInput input) : request_(Search{std::move(input)}) {
	}
	explicit AgentMemoryOperation(AgentMemoryContextInput input) : request_(Context{std::move(input)}) {
	}

	bool is_search() const {
		return std::holds_alternative<Search>(request_);
	}
	// The word written under `operation`.
	std::string_view word() const {
		// Anything that is not a search is a context, because the variant has only these two
		// alternatives.
		return is_search() ? "search" : "context";
	}
	strict_json::OrderedValue input_json() const {
		// One generic lambda serves both alternatives, since both wrappers hold an input with
		// write_json.
		return std::visit([](const auto& request) { return request.input.write_json(); }, request_);
	}

private:
	std::variant<Search, Context> request_;
};

namespace strict_json {

template <>
struct RecordLayout<AgentMemorySearchInput> {
	using R = AgentMemorySearchInput;
	// The array lengths, 11 here and 13 for context, equal the number of entries listed.
	static constexpr std::array<Field<R>, 11> fields{{
	    {"query", &R::query, Presence::Required},
	    {"project_key", &R::project_key, Presence::Defaulted},
	    {"all_projects", &R::all_projects, Presence::Defaulted},
	    {"agent_sources", &R::agent_sources, Presence::Defaulted},
	    {"user_keys", &R::user_keys, Presence::Defaulted},
	    {"team_keys", &R::team_keys, Presence::Defaulted},
	    {"org_keys", &R::org_keys, Presence::Defaulted},
	    {"start_timestamp_us", &R::start_timestamp_us, Presence::Defaulted},
	    {"end_timestamp_us", &R::end_timestamp_us, Presence::Defaulted},
	    {"limit", &R::limit, Presence::Defaulted},
	    {"cursor", &R::cursor, Presence::Defaulted},
	}};
};

template <>
struct RecordLayout<AgentMemoryContextInput> {
	using R = AgentMemoryContextInput;
	static constexpr std::array<Field<R>, 13> fields{{
	    {"generation", &R::generation, Presence::Required},
	    {"document_id", &R::document_id, Presence::Required},
	    {"content_hash", &R::content_hash, Presence::Required},
	    {"project_key", &R::project_key, Presence::Defaulted},
	    {"all_projects", &R::all_projects, Presence::Defaulted},
	    {"agent_sources", &R::agent_sources, Presence::Defaulted},
	    {"user_keys", &R::user_keys, Presence::Defaulted},
	    {"team_keys", &R::team_keys, Presence::Defaulted},
	    {"org_keys", &R::org_keys, Presence::Defaulted},
	    {"start_timestamp_us", &R::start_timestamp_us, Presence::Defaulted},
	    {"end_timestamp_us", &R::end_timestamp_us, Presence::Defaulted},
	    {"before", &R::before, Presence::Defaulted},
	    {"after", &R::after, Presence::Defaulted},
	}};
};

}  // namespace strict_json
