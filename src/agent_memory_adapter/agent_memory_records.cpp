/*
 * Every member forwards to a strict_json template driven by the record's RecordLayout
 * specialisation, so decoding, key lookup and writing all read the same field table. clone is a
 * plain member-wise copy.
 */
#include "agent_memory_records.hpp"

tl::expected<AgentMemorySearchInput, std::string> AgentMemorySearchInput::from_json_value(strict_json::Value value) {
	return strict_json::decode_value<AgentMemorySearchInput>(value);
}

// Resolves a JSON key against the layout's field table; the result is either an index or an error
// text.
tl::expected<std::size_t, std::string> AgentMemorySearchInput::field_for_key(std::string_view key) {
	return strict_json::field_for_key<AgentMemorySearchInput>(key);
}

AgentMemorySearchInput AgentMemorySearchInput::clone() const {
	return *this;
}

strict_json::OrderedValue AgentMemorySearchInput::write_json() const {
	return strict_json::to_json(*this);
}

tl::expected<AgentMemoryContextInput, std::string> AgentMemoryContextInput::from_json_value(strict_json::Value value) {
	return strict_json::decode_value<AgentMemoryContextInput>(value);
}

tl::expected<std::size_t, std::string> AgentMemoryContextInput::field_for_key(std::string_view key) {
	return strict_json::field_for_key<AgentMemoryContextInput>(key);
}

AgentMemoryContextInput AgentMemoryContextInput::clone() const {
	return *this;
}

strict_json::OrderedValue AgentMemoryContextInput::write_json() const {
	return strict_json::to_json(*this);
}
