#include "strict_json.hpp"

#include <utility>

namespace strict_json {

namespace {

// Builds the value from parser events, refusing nesting past the limit before it is built. The value of a
// top-level member that is not built is only checked by the parser as it goes by: nothing is kept of it,
// whatever its size or depth.
class DocumentBuilder final : public nlohmann::json_sax<Value> {
public:
	DocumentBuilder(std::size_t max_depth, MemberFilter is_built) : max_depth_(max_depth), is_built_(is_built) {
	}

	Document take() {
		return std::move(document_);
	}

	bool null() override {
		return scalar(nullptr);
	}
	bool boolean(bool value) override {
		return scalar(value);
	}
	bool number_integer(number_integer_t value) override {
		return scalar(value);
	}
	bool number_unsigned(number_unsigned_t value) override {
		return scalar(value);
	}
	bool number_float(number_float_t value, const string_t&) override {
		return scalar(value);
	}
	bool string(string_t& value) override {
		return scalar(std::move(value));
	}
	bool binary(binary_t&) override {
		return false;
	}
	bool start_object(std::size_t) override {
		return skipped_open() || open(Value::object());
	}
	bool key(string_t& key) override {
		if (skipped_depth_ > 0) {
			return true;
		}
		if (open_.size() == 1) {
			if (!is_built_(key)) {
				skip_next_value_ = true;
				return true;
			}
			document_.top_level_keys.push_back(key);
		}
		member_ = &(*open_.back())[key];
		return true;
	}
	bool end_object() override {
		return skipped_close() || close();
	}
	bool start_array(std::size_t) override {
		return skipped_open() || open(Value::array());
	}
	bool end_array() override {
		return skipped_close() || close();
	}
	bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
		return false;
	}

private:
	// True for an event inside a skipped member's value; the value's first event clears the mark.
	bool in_skipped_value() {
		return skipped_depth_ > 0 || std::exchange(skip_next_value_, false);
	}

	template <class T>
	bool scalar(T&& value) {
		if (!in_skipped_value()) {
			place(Value(std::forward<T>(value)));
		}
		return true;
	}

	// Each consumes a bracket inside a skipped value and tells whether it did; the parser has already
	// matched the brackets, so a count is all the skipping needs.
	bool skipped_open() {
		if (!in_skipped_value()) {
			return false;
		}
		++skipped_depth_;
		return true;
	}
	bool skipped_close() {
		if (skipped_depth_ == 0) {
			return false;
		}
		--skipped_depth_;
		return true;
	}

	Value* place(Value value) {
		if (open_.empty()) {
			document_.value = std::move(value);
			return &document_.value;
		}
		Value& container = *open_.back();
		if (container.is_array()) {
			container.push_back(std::move(value));
			return &container.back();
		}
		*member_ = std::move(value);
		return member_;
	}

	bool open(Value container) {
		if (open_.size() >= max_depth_) {
			return false;
		}
		open_.push_back(place(std::move(container)));
		return true;
	}

	bool close() {
		open_.pop_back();
		return true;
	}

	std::size_t max_depth_;
	MemberFilter is_built_;
	Document document_;
	std::vector<Value*> open_;
	Value* member_ = nullptr;
	bool skip_next_value_ = false;
	std::size_t skipped_depth_ = 0;
};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

bool every_member(std::string_view) {
	return true;
}

tl::expected<Document, std::string> parse(std::string_view text, std::size_t max_depth, MemberFilter is_built) {
	// The parser would skip a byte-order mark; JSON text allows none.
	if (text.starts_with(byte_order_mark)) {
		return tl::unexpected(std::string("byte-order mark before the document"));
	}
	// The parser takes a NUL byte for the end of input; valid JSON text holds none anywhere.
	if (text.find('\0') != std::string_view::npos) {
		return tl::unexpected(std::string("NUL byte in the text"));
	}
	DocumentBuilder builder(max_depth, is_built);
	bool parsed = false;
	try {
		parsed = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
	} catch (const nlohmann::json::exception& error) {
		return tl::unexpected(std::string(error.what()));
	}
	if (!parsed) {
		return tl::unexpected(std::string("not a single JSON document within the nesting limit"));
	}
	return builder.take();
}

std::string write_compact(const Value& value) {
	return value.dump();
}

std::string write_compact(const OrderedValue& value) {
	return value.dump();
}

}  // namespace strict_json
