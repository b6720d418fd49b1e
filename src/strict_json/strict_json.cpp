#include "strict_json.hpp"

namespace strict_json {

namespace {

// Builds the value from parser events, refusing nesting past the limit before it is built.
class DocumentBuilder final : public nlohmann::json_sax<Value> {
public:
	explicit DocumentBuilder(std::size_t max_depth) : max_depth_(max_depth) {
	}

	Document take() {
		return std::move(document_);
	}

	bool null() override {
		place(Value(nullptr));
		return true;
	}
	bool boolean(bool value) override {
		place(Value(value));
		return true;
	}
	bool number_integer(number_integer_t value) override {
		place(Value(value));
		return true;
	}
	bool number_unsigned(number_unsigned_t value) override {
		place(Value(value));
		return true;
	}
	bool number_float(number_float_t value, const string_t&) override {
		place(Value(value));
		return true;
	}
	bool string(string_t& value) override {
		place(Value(std::move(value)));
		return true;
	}
	bool binary(binary_t&) override {
		return false;
	}
	bool start_object(std::size_t) override {
		return open(Value::object());
	}
	bool key(string_t& key) override {
		if (open_.size() == 1) {
			document_.top_level_keys.push_back(key);
		}
		member_ = &(*open_.back())[key];
		return true;
	}
	bool end_object() override {
		open_.pop_back();
		return true;
	}
	bool start_array(std::size_t) override {
		return open(Value::array());
	}
	bool end_array() override {
		open_.pop_back();
		return true;
	}
	bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
		return false;
	}

private:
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

	std::size_t max_depth_;
	Document document_;
	std::vector<Value*> open_;
	Value* member_ = nullptr;
};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

tl::expected<Document, std::string> parse(std::string_view text, std::size_t max_depth) {
	// The parser would skip a byte-order mark; JSON text allows none.
	if (text.starts_with(byte_order_mark)) {
		return tl::unexpected(std::string("byte-order mark before the document"));
	}
	// The parser takes a NUL byte for the end of input; valid JSON text holds none anywhere.
	if (text.find('\0') != std::string_view::npos) {
		return tl::unexpected(std::string("NUL byte in the text"));
	}
	DocumentBuilder builder(max_depth);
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
