#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

// Strict decoding of JSON text into values and declared records, and compact writing.
namespace strict_json {

// Objects keep their keys in ascending byte order; numbers stay unsigned, signed or double.
using Value = nlohmann::json;
// Records are written with their members in declaration order.
using OrderedValue = nlohmann::ordered_json;

inline constexpr std::size_t default_max_depth = 127;

struct Document {
	Value value;
	// The built members of a top-level object as written, repeats included.
	std::vector<std::string> top_level_keys;
};

// Tells by its name whether a member of a top-level object is built.
using MemberFilter = bool (*)(std::string_view key);
bool every_member(std::string_view key);

// One JSON text with nothing but JSON white space around it, arrays and objects nested at most
// `max_depth` levels. A key repeated inside an object keeps its last value. A top-level member that
// `is_built` refuses must still be well-formed, but it is left out of the value, and neither its size
// nor its nesting counts.
tl::expected<Document, std::string> parse(std::string_view text, std::size_t max_depth = default_max_depth,
                                          MemberFilter is_built = every_member);

// Compact: no white space; only '"', '\\' and U+0000..U+001F escaped; everything else as UTF-8.
std::string write_compact(const Value& value);
std::string write_compact(const OrderedValue& value);

// ---- Declared records -------------------------------------------------------------------------

enum class Presence : std::uint8_t {
	Required,   // missing from an object: the decoding fails
	Defaulted,  // missing from an object: the member keeps its default
};

enum class UnknownMembers : std::uint8_t { Refuse, Skip };
enum class AbsentMembers : std::uint8_t { WriteNull, Omit };

template <class R>
using FieldTarget = std::variant<std::string R::*, std::optional<std::string> R::*, bool R::*,
                                 std::vector<std::string> R::*, std::optional<std::int64_t> R::*,
                                 std::optional<std::uint64_t> R::*, std::uint32_t R::*, std::uint16_t R::*,
                                 std::optional<Value> R::*, OrderedValue R::*>;

template <class R>
struct Field {
	std::string_view key;
	FieldTarget<R> target;
	Presence presence;
};

// Specialise with `static constexpr std::array<Field<R>, N> fields` in declaration order.
template <class R>
struct RecordLayout;

namespace detail {

using Failure = tl::unexpected<std::string>;

inline tl::expected<void, std::string> decode_member(Value& v, std::string& out) {
	if (!v.is_string()) {
		return Failure("expected a string");
	}
	out = std::move(v.get_ref<std::string&>());
	return {};
}

inline tl::expected<void, std::string> decode_member(Value& v, std::optional<std::string>& out) {
	if (v.is_null()) {
		out.reset();
		return {};
	}
	if (!v.is_string()) {
		return Failure("expected a string or null");
	}
	out = std::move(v.get_ref<std::string&>());
	return {};
}

inline tl::expected<void, std::string> decode_member(Value& v, bool& out) {
	if (!v.is_boolean()) {
		return Failure("expected a boolean");
	}
	out = v.get<bool>();
	return {};
}

inline tl::expected<void, std::string> decode_member(Value& v, std::vector<std::string>& out) {
	if (!v.is_array()) {
		return Failure("expected an array of strings");
	}
	out.clear();
	for (auto& element : v) {
		if (!element.is_string()) {
			return Failure("expected an array of strings");
		}
		out.push_back(std::move(element.get_ref<std::string&>()));
	}
	return {};
}

inline tl::expected<void, std::string> decode_member(Value& v, std::optional<std::int64_t>& out) {
	if (v.is_null()) {
		out.reset();
	} else if (v.is_number_integer() && !v.is_number_unsigned()) {
		out = v.get<std::int64_t>();
	} else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX) {
		out = static_cast<std::int64_t>(v.get<std::uint64_t>());
	} else {
		return Failure("expected a signed 64-bit integer or null");
	}
	return {};
}

inline tl::expected<void, std::string> decode_member(Value& v, std::optional<std::uint64_t>& out) {
	if (v.is_null()) {
		out.reset();
	} else if (v.is_number_unsigned()) {
		out = v.get<std::uint64_t>();
	} else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
		out = static_cast<std::uint64_t>(v.get<std::int64_t>());
	} else {
		return Failure("expected an unsigned 64-bit integer or null");
	}
	return {};
}

// Plain digits only: a minus sign, fraction or exponent makes another kind of number.
template <class Unsigned>
tl::expected<void, std::string> decode_plain_unsigned(const Value& v, Unsigned& out) {
	if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max()) {
		return Failure("expected a plain unsigned integer in range");
	}
	out = static_cast<Unsigned>(v.get<std::uint64_t>());
	return {};
}

inline tl::expected<void, std::string> decode_member(Value& v, std::uint32_t& out) {
	return decode_plain_unsigned(v, out);
}

inline tl::expected<void, std::string> decode_member(Value& v, std::uint16_t& out) {
	return decode_plain_unsigned(v, out);
}

inline tl::expected<void, std::string> decode_member(Value& v, std::optional<Value>& out) {
	if (v.is_null()) {
		out.reset();
	} else {
		out = std::move(v);
	}
	return {};
}

inline tl::expected<void, std::string> decode_member(Value& v, OrderedValue& out) {
	out = OrderedValue(std::move(v));
	return {};
}

template <class T>
std::optional<OrderedValue> member_to_json(const T& member) {
	return OrderedValue(member);
}

template <class T>
std::optional<OrderedValue> member_to_json(const std::optional<T>& member) {
	if (!member) {
		return std::nullopt;
	}
	return OrderedValue(*member);
}

template <class R>
tl::expected<void, std::string> decode_field(const Field<R>& field, Value& v, R& record) {
	auto result = std::visit([&](auto target) { return decode_member(v, record.*target); }, field.target);
	if (!result) {
		return Failure(std::string(field.key) + ": " + result.error());
	}
	return {};
}

}  // namespace detail

template <class R>
std::optional<std::size_t> declared_index(std::string_view key) {
	const auto& fields = RecordLayout<R>::fields;
	for (std::size_t i = 0; i < fields.size(); ++i) {
		if (fields[i].key == key) {
			return i;
		}
	}
	return std::nullopt;
}

template <class R>
tl::expected<std::size_t, std::string> field_for_key(std::string_view key) {
	if (auto index = declared_index<R>(key)) {
		return *index;
	}
	return tl::unexpected("undeclared member " + std::string(key));
}

template <class R>
bool is_declared_member(std::string_view key) {
	return declared_index<R>(key).has_value();
}

// Decodes an object by key or an array by position; a null for a non-optional member fails.
// Members are moved out of the value, so a large document is never copied.
template <class R>
tl::expected<R, std::string> decode_value(Value value, UnknownMembers unknown = UnknownMembers::Refuse) {
	const auto& fields = RecordLayout<R>::fields;
	R record{};
	if (value.is_array()) {
		if (value.size() != fields.size()) {
			return tl::unexpected("expected an array of " + std::to_string(fields.size()) + " elements");
		}
		for (std::size_t i = 0; i < fields.size(); ++i) {
			if (auto decoded = detail::decode_field(fields[i], value[i], record); !decoded) {
				return tl::unexpected(decoded.error());
			}
		}
		return record;
	}
	if (!value.is_object()) {
		return tl::unexpected(std::string("expected an object or an array"));
	}
	std::array<bool, RecordLayout<R>::fields.size()> seen{};
	for (auto& [key, member] : value.items()) {
		auto index = field_for_key<R>(key);
		if (!index) {
			if (unknown == UnknownMembers::Skip) {
				continue;
			}
			return tl::unexpected(index.error());
		}
		seen[*index] = true;
		if (auto decoded = detail::decode_field(fields[*index], member, record); !decoded) {
			return tl::unexpected(decoded.error());
		}
	}
	for (std::size_t i = 0; i < fields.size(); ++i) {
		if (!seen[i] && fields[i].presence == Presence::Required) {
			return tl::unexpected("missing member " + std::string(fields[i].key));
		}
	}
	return record;
}

// As decode_value, and a declared member written twice in the text fails too.
template <class R>
tl::expected<R, std::string> decode_document(Document document, UnknownMembers unknown = UnknownMembers::Refuse) {
	std::array<bool, RecordLayout<R>::fields.size()> seen{};
	for (const auto& key : document.top_level_keys) {
		auto index = field_for_key<R>(key);
		if (!index) {
			continue;  // decode_value judges undeclared members
		}
		if (seen[*index]) {
			return tl::unexpected("repeated member " + key);
		}
		seen[*index] = true;
	}
	return decode_value<R>(std::move(document.value), unknown);
}

// Undeclared members that are skipped are never built: nothing of them is kept and their nesting is not limited.
template <class R>
tl::expected<R, std::string> decode_text(std::string_view text, UnknownMembers unknown = UnknownMembers::Refuse,
                                         std::size_t max_depth = default_max_depth) {
	const MemberFilter is_built = unknown == UnknownMembers::Skip ? is_declared_member<R> : every_member;
	return parse(text, max_depth, is_built).and_then([&](Document document) {
		return decode_document<R>(std::move(document), unknown);
	});
}

// Every member in declaration order; an absent optional one as null or left out.
template <class R>
OrderedValue to_json(const R& record, AbsentMembers absent = AbsentMembers::WriteNull) {
	OrderedValue object = OrderedValue::object();
	for (const auto& field : RecordLayout<R>::fields) {
		auto member = std::visit([&](auto target) { return detail::member_to_json(record.*target); }, field.target);
		if (member) {
			object[std::string(field.key)] = std::move(*member);
		} else if (absent == AbsentMembers::WriteNull) {
			object[std::string(field.key)] = nullptr;
		}
	}
	return object;
}

// The operations every declared record offers, all derived from its layout.
template <class R>
struct DeclaredRecord {
	static tl::expected<R, std::string> from_json_value(Value value) {
		return decode_value<R>(std::move(value));
	}
	static tl::expected<std::size_t, std::string> field_for_key(std::string_view key) {
		return strict_json::field_for_key<R>(key);
	}
	// A deep copy: records own all their texts and lists.
	R clone() const {
		return static_cast<const R&>(*this);
	}
	OrderedValue write_json() const {
		return to_json(static_cast<const R&>(*this));
	}
};

}  // namespace strict_json
