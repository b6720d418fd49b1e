/*
 * Checks a search or context record locally and reports only its first failure as a message. Each
 * build function chains checks with and_then, so no check runs after one fails, and the order of
 * the chain decides which message is reported. The records are taken by value, and their fields
 * are moved into the checks one at a time. Text fields are judged on emptiness, scalar count and
 * control characters. Scope, time range, limit and window each have their own rules.
 */
#include <utility>

#include "agent_memory_adapter/agent_memory_adapter.hpp"
#include "unicode_text/unicode_text.hpp"

namespace agent_memory_adapter {

namespace {

using Checked = tl::expected<void, std::string>;

// No scope list may hold more than 10 items.
constexpr std::size_t max_list_items = 10;
constexpr std::size_t max_agent_source_chars = 128;
constexpr std::size_t max_key_chars = 1024;

Checked invalid(std::string_view field) {
	// Produces messages such as "invalid query", which error_output maps to invalid_request.
	return tl::unexpected("invalid " + std::string(field));
}

// The scope lists are checked alike for both requests and in the same order.
template <class Input>
Checked validate_scope_lists(Input& input) {
	// Each list is moved out of the by-value record only when its check runs; the lists are not
	// read again after these checks.
	return validate_list(std::move(input.agent_sources), max_agent_source_chars, "agent_sources")
	    .and_then([&] { return validate_list(std::move(input.user_keys), max_key_chars, "user_keys"); })
	    .and_then([&] { return validate_list(std::move(input.team_keys), max_key_chars, "team_keys"); })
	    .and_then([&] { return validate_list(std::move(input.org_keys), max_key_chars, "org_keys"); });
}

}  // namespace

Checked validate_text(std::string value, std::size_t max_chars, std::string_view field) {
	// Unlike validate_list, the length and control tests here also use the trimmed value, not only
	// the emptiness test.
	auto trimmed = unicode_text::trim_white_space(value);
	if (trimmed.empty() || unicode_text::scalar_count(trimmed) > max_chars || unicode_text::contains_control(trimmed)) {
		return invalid(field);
	}
	return {};
}

Checked validate_list(std::vector<std::string> items, std::size_t max_chars, std::string_view field) {
	// A list of 11 items fails before any item is examined. An empty list passes.
	if (items.size() > max_list_items) {
		return invalid(field);
	}
	for (const auto& item : items) {
		// Only emptiness is judged on the trimmed item; length and controls count the item as given.
		if (unicode_text::trim_white_space(item).empty() || unicode_text::scalar_count(item) > max_chars ||
		    unicode_text::contains_control(item)) {
			return invalid(field);
		}
	}
	return {};
}

Checked validate_scope(std::optional<std::string> project_key, bool all_projects) {
	if (!project_key) {
		// Having neither a project_key nor all_projects is refused, so searching every project
		// must be asked for explicitly.
		if (all_projects) {
			return {};
		}
		return tl::unexpected(std::string("provide project_key or explicitly set all_projects=true"));
	}
	if (all_projects) {
		return tl::unexpected(std::string("choose project_key or all_projects, not both"));
	}
	// A project_key that is present but blank fails here as "invalid project_key", not as a
	// missing scope.
	return validate_text(std::move(*project_key), max_key_chars, "project_key");
}

Checked validate_time_range(std::optional<std::int64_t> start_timestamp_us,
                            std::optional<std::int64_t> end_timestamp_us) {
	// Equal timestamps pass. A lone start or end is never checked.
	if (start_timestamp_us && end_timestamp_us && *start_timestamp_us > *end_timestamp_us) {
		return tl::unexpected(std::string("start_timestamp_us must not be after end_timestamp_us"));
	}
	return {};
}

Checked build_search_request(AgentMemorySearchInput input) {
	return validate_text(std::move(input.query), 512, "query")
	    .and_then([&] { return validate_scope(std::move(input.project_key), input.all_projects); })
	    .and_then([&] { return validate_scope_lists(input); })
	    .and_then([&] { return validate_time_range(input.start_timestamp_us, input.end_timestamp_us); })
	    .and_then([&]() -> Checked {
		    // An absent limit becomes 10 and passes. 0 and 21 both fail.
		    const std::uint64_t limit = input.limit.value_or(10);
		    if (limit < 1 || limit > 20) {
			    return tl::unexpected(std::string("limit must be between 1 and 20"));
		    }
		    return {};
	    })
	    .and_then([&]() -> Checked {
		    if (!input.cursor) {
			    return {};
		    }
		    // Only a cursor that is present is checked, with a limit of 256 scalars.
		    return validate_text(std::move(*input.cursor), 256, "cursor");
	    });
}

Checked build_context_request(AgentMemoryContextInput input) {
	auto window_in_bounds = [&]() -> Checked {
		// An absent before or after counts as 2, which is within range; 6 fails. The 0 lower bound
		// in the message needs no check, because the fields are unsigned.
		if (input.before.value_or(2) > 5 || input.after.value_or(2) > 5) {
			return tl::unexpected(std::string("before and after must be between 0 and 5"));
		}
		return {};
	};
	// Unlike search, the window check runs first and the three identifiers run last, so a bad
	// scope is reported ahead of a blank generation.
	return window_in_bounds()
	    .and_then([&] { return validate_scope(std::move(input.project_key), input.all_projects); })
	    .and_then([&] { return validate_scope_lists(input); })
	    .and_then([&] { return validate_time_range(input.start_timestamp_us, input.end_timestamp_us); })
	    .and_then([&] { return validate_text(std::move(input.generation), 128, "generation"); })
	    .and_then([&] { return validate_text(std::move(input.document_id), 256, "document_id"); })
	    .and_then([&] { return validate_text(std::move(input.content_hash), 256, "content_hash"); });
}

}  // namespace agent_memory_adapter
