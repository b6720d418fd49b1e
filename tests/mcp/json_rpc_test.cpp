/*
 * Checks how mcp::JsonRpcRequest::from_json_text decodes one line and how response_line writes
 * results and errors. Decoding accepts an object whose jsonrpc and method are strings, or a
 * four-element array of jsonrpc, id, method and params; it rejects duplicated known members,
 * trailing text, a byte-order mark, and malformed JSON anywhere, even inside members it otherwise
 * skips. Nesting is limited inside id and params but not inside skipped members. Responses are one
 * compact line with sorted object keys, echoing the decoded id: integers exactly, other numbers as
 * the same double.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/json_rpc.hpp"

namespace {

using mcp::JsonRpcRequest;
using strict_json::Value;

// A request whose member `name` holds arrays nested `levels_below_message` deep around `innermost`.
std::string nested_in(const std::string& name, std::size_t levels_below_message, const std::string& innermost = "") {
	// For example nested_in("params", 2) gives {"jsonrpc":"2.0","method":"m","params":[[]]}; the
	// request has no id.
	return R"({"jsonrpc":"2.0","method":"m",")" + name + "\":" + std::string(levels_below_message, '[') + innermost +
	       std::string(levels_below_message, ']') + "}";
}

TEST(JsonRpcRequestDecoding, AcceptsOnlyOneWellFormedRequest) {
	struct Case {
		std::string text;
		bool decodes;
	};
	// jsonrpc only has to be a string; unknown members may repeat and hold anything well formed,
	// but jsonrpc, id, method and params may appear once only, even with equal values. 126 arrays
	// inside id or params decode and 127 do not, while a skipped member may go deeper unless it
	// holds a syntax error. 1e400 fails because it overflows a double.
	const std::vector<Case> cases = {
	    {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true},
	    {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", true},
	    {R"({"jsonrpc":"","method":"ping"})", true},
	    {R"({"method":"ping","jsonrpc":"2.0","x":1,"x":{"y":[null]},"params":5})", true},
	    {R"({"jsonrpc":"2.0","x":[1,],"method":"ping"})", false},
	    {R"({"jsonrpc":2,"id":1,"method":"ping"})", false},
	    {R"({"id":1,"method":"ping"})", false},
	    {R"({"jsonrpc":null,"id":1,"method":"ping"})", false},
	    {R"({"jsonrpc":"2.0","id":1})", false},
	    {R"({"jsonrpc":"2.0","id":1,"result":{}})", false},
	    {R"({"jsonrpc":"2.0","id":1,"method":null})", false},
	    {R"({"jsonrpc":"2.0","id":1,"method":["ping"]})", false},
	    {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", false},
	    {R"({"jsonrpc":"2.0","id":null,"id":null,"method":"ping"})", false},
	    {R"({"jsonrpc":"2.0","method":"a","method":"a"})", false},
	    {R"({"jsonrpc":"2.0","jsonrpc":"2.0","method":"a"})", false},
	    {R"({"jsonrpc":"2.0","method":"a","params":1,"params":1})", false},
	    {R"(["2.0",7,"ping",null])", true},
	    {R"(["2.0",null,"ping",{}])", true},
	    {R"(["2.0",7,"ping"])", false},
	    {R"(["2.0",7,"ping",null,null])", false},
	    {R"([2,7,"ping",null])", false},
	    {R"([])", false},
	    {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", false},
	    {R"({"jsonrpc":"2.0","id":1,"method":"ping"} {"jsonrpc":"2.0","id":2,"method":"ping"})", false},
	    {R"({"jsonrpc":"2.0","id":1,"method":"ping"}x)", false},
	    {"\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", false},
	    {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", false},
	    {R"({"jsonrpc":"2.0","id":1,"method":"ping",})", false},
	    {R"("ping")", false},
	    {"42", false},
	    {"null", false},
	    {nested_in("params", 126), true},
	    {nested_in("params", 127), false},
	    {nested_in("id", 126), true},
	    {nested_in("id", 127), false},
	    {nested_in("other", 127), true},
	    {nested_in("other", 1000, "1,"), false},
	    {R"({"jsonrpc":"2.0","x":"\ud800","method":"ping"})", false},
	    {R"({"jsonrpc":"2.0","x":[1e400],"method":"ping"})", false},
	    {R"({"jsonrpc":"2.0","x":{"a" 1},"method":"ping"})", false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(bool(JsonRpcRequest::from_json_text(c.text)), c.decodes) << c.text;
	}
}

// Within an object, members named id, params, method and jsonrpc are taken whatever their value;
// params holding null inside an object is kept.
TEST(JsonRpcRequestDecoding, KeepsMembersAndCountsNullAsAbsent) {
	auto request = JsonRpcRequest::from_json_text(R"({"id":{"b":1,"a":[false]},"params":{"k":null},)"
	                                              R"("method":"tools/call","jsonrpc":"x"})");
	ASSERT_TRUE(request);
	EXPECT_EQ(request->jsonrpc, "x");
	EXPECT_EQ(request->method, "tools/call");
	EXPECT_EQ(request->id, Value::parse(R"({"a":[false],"b":1})"));
	EXPECT_EQ(request->params, Value::parse(R"({"k":null})"));

	// In the array form a null id or params counts as absent.
	auto by_position = JsonRpcRequest::from_json_text(R"(["2.0",null,"ping",null])");
	ASSERT_TRUE(by_position);
	EXPECT_FALSE(by_position->id);
	EXPECT_FALSE(by_position->params);

	// Member names are case-sensitive, so "Id" is an unknown member and the request has no id.
	auto other_case = JsonRpcRequest::from_json_text(R"({"jsonrpc":"2.0","Id":3,"method":"ping"})");
	ASSERT_TRUE(other_case);
	EXPECT_FALSE(other_case->id);

	// Names inside a skipped member are not members of the request.
	auto inside_skipped = JsonRpcRequest::from_json_text(
	    R"({"jsonrpc":"2.0","x":{"id":5,"params":[1],"method":"y"},"method":"ping","z":[{"id":6}]})");
	ASSERT_TRUE(inside_skipped);
	EXPECT_EQ(inside_skipped->method, "ping");
	EXPECT_FALSE(inside_skipped->id);
	EXPECT_FALSE(inside_skipped->params);
}

TEST(JsonRpcResponse, WritesOneCompactLineInDeclaredOrder) {
	// Members are written as jsonrpc, id, then result or error. Inside the result, keys are
	// sorted, é and U+2028 are written as raw UTF-8, and only the newline is escaped.
	EXPECT_EQ(mcp::response_line(mcp::error_response(nullptr, -32700, "Parse error")),
	          "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n");
	EXPECT_EQ(mcp::response_line(mcp::result_response("a", Value::parse(R"({"z":1,"a":" \u00e9\n\u2028"})"))),
	          "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"result\":{\"a\":\" \xC3\xA9\\n\xE2\x80\xA8\",\"z\":1}}\n");
}

TEST(JsonRpcResponse, EchoesTheIdAsDecoded) {
	struct Case {
		std::string id;
		std::string written;
	};
	const std::vector<Case> cases = {
	    {"0", "0"},
	    {"\"\"", "\"\""},
	    {"false", "false"},
	    {"\"\\u0041\\u0001\"", "\"A\\u0001\""},
	    {R"([1,{"b":1,"a":2,"B":3}])", R"([1,{"B":3,"a":2,"b":1}])"},
	    {"-9223372036854775808", "-9223372036854775808"},
	    {"18446744073709551615", "18446744073709551615"},
	    {"-0", "0"},
	};
	for (const auto& c : cases) {
		auto request = JsonRpcRequest::from_json_text(R"({"jsonrpc":"2.0","method":"m","id":)" + c.id + "}");
		ASSERT_TRUE(request && request->id) << c.id;
		EXPECT_EQ(mcp::response_line(mcp::result_response(*request->id, Value::object())),
		          "{\"jsonrpc\":\"2.0\",\"id\":" + c.written + ",\"result\":{}}\n")
		    << c.id;
	}
}

TEST(JsonRpcResponse, EchoesOtherNumbersAsTheSameDouble) {
	// These fall outside the integer cases: fractions, exponents, one past the uint64 maximum, one
	// below the int64 minimum, and the smallest subnormal.
	for (std::string id : {"1.5", "-0.0", "1e3", "18446744073709551616", "-9223372036854775809", "0.1",
	                       "123456789012345678901234567890", "4.9e-324"}) {
		auto request = JsonRpcRequest::from_json_text(R"({"jsonrpc":"2.0","method":"m","id":)" + id + "}");
		ASSERT_TRUE(request && request->id) << id;
		auto echoed = Value::parse(mcp::response_line(mcp::result_response(*request->id, Value::object())));
		ASSERT_TRUE(echoed["id"].is_number_float()) << id;
		const double decoded = std::strtod(id.c_str(), nullptr);
		EXPECT_EQ(echoed["id"].get<double>(), decoded) << id;
		// Checked apart from the value because -0.0 == 0.0 holds, so only signbit can tell that
		// the sign survived.
		EXPECT_EQ(std::signbit(echoed["id"].get<double>()), std::signbit(decoded)) << id;
	}
}

}  // namespace
