#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the cases of the unit tests and the sample replies.

Run from anywhere; it replaces each target's seed directory.
"""
import hashlib
import json
import pathlib
import shutil

FUZZ_DIR = pathlib.Path(__file__).resolve().parent
REPO = FUZZ_DIR.parent
SAMPLES = REPO / "tests" / "support" / "samples"

TOKEN = "5d41402abc4b2a76b9719d911017c5925d41402abc4b2a76b9719d911017c592"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def nested(levels, inner=""):
    return "[" * levels + inner + "]" * levels


def discovery_seeds():
    fields = {"protocol_version": 1, "host": "127.0.0.1", "port": 49152, "process_id": 4242, "token": TOKEN}

    def changed(**changes):
        return compact({**fields, **changes})

    valid = compact(fields)
    return [
        valid,
        valid + "\n",
        " \t\r\n" + valid + " " * 64,
        compact(list(fields.values())),
        compact(list(fields.values())[:4]),
        compact(list(fields.values()) + [1]),
        changed(protocol_version=2),
        changed(protocol_version=2, token="x"),
        valid.replace('"protocol_version":1', '"protocol_version":1.0'),
        valid.replace('"protocol_version":1', '"protocol_version":"1"'),
        changed(protocol_version=4294967296),
        changed(port=70000),
        changed(port=-1),
        changed(port=0),
        changed(port=65535),
        valid.replace('"port":49152', '"port":1e3'),
        valid.replace('"port":49152', '"port":-0'),
        changed(host="localhost"),
        changed(host="127.0.0.1 "),
        valid.replace('"host":"127.0.0.1"', '"host":"127.0.0.\\u0031"'),
        changed(process_id=0),
        changed(token=TOKEN[:63]),
        changed(token=TOKEN + "a"),
        changed(token="g" + TOKEN[1:]),
        changed(token=TOKEN.upper()),
        valid[:-1] + ',"extra":null}',
        valid[:-1] + ',"port":1}',
        compact({k: v for k, v in fields.items() if k != "token"}),
        valid + valid,
        "\ufeff" + valid,
        "",
        "{}",
        "[]",
    ]


def reply_seeds():
    search_output = {"schema_version": "agent-memory-search-v1"}
    context_output = {"schema_version": "agent-memory-context-v1", "items": []}
    error = {"code": "service_starting", "message": "agent-memory app starting", "schema_version": "agent-memory-error-v1"}
    seeds = [
        (SAMPLES / "search-reply.json").read_text(),
        (SAMPLES / "context-reply.json").read_text(),
        compact({"protocol_version": 1, "ok": True, "output": search_output, "error": None}),
        compact({"protocol_version": 1, "ok": True, "output": context_output}) + "\n",
        compact({"protocol_version": 1, "ok": False, "output": None, "error": error}),
        compact({"protocol_version": 1, "ok": False, "error": {**error, "code": "made_up", "detail": [1, 2]}}),
        compact({"protocol_version": 1, "ok": False, "error": {k: v for k, v in error.items() if k != "message"}}),
        compact({"protocol_version": 1, "ok": False, "error": {**error, "message": 7}}),
        compact({"protocol_version": 1, "ok": True, "output": search_output, "error": error}),
        compact({"protocol_version": 2, "ok": True, "output": search_output}),
        compact({"protocol_version": 1, "ok": 1, "output": search_output}),
        compact({"protocol_version": 1, "ok": True, "output": search_output, "extra": 0}),
        '{"protocol_version":1,"ok":true,"ok":true,"output":{"schema_version":"agent-memory-search-v1"}}',
        compact([1, True, search_output, None]),
        compact([1, False, None, error]),
        compact([1, True, search_output]),
        '{"protocol_version":1,"ok":true,"output":{"schema_version":"agent-memory-search-v1","x":'
        + nested(125) + "}}",
        '{"protocol_version":1,"ok":true,"output":{"schema_version":"agent-memory-search-v1","x":'
        + nested(126) + "}}",
    ]
    return seeds


def mcp_seeds():
    def request(method, params=None, id_=1):
        message = {"jsonrpc": "2.0", "id": id_, "method": method}
        if params is not None:
            message["params"] = params
        return compact(message)

    return [
        request("ping"),
        request("initialize", {"protocolVersion": "2024-11-05", "capabilities": {}}),
        request("tools/list"),
        request("tools/call", {"name": "search_agent_memory", "arguments": {"query": "flaky test", "all_projects": True}}),
        request("tools/call", {"name": "search_agent_memory", "arguments": {"query": "q", "project_key": "/p", "limit": 5}}),
        request("tools/call", {"name": "search_agent_memory", "arguments": {"query": ""}}),
        request("tools/call", {"name": "get_agent_memory_context",
                               "arguments": {"generation": "g", "document_id": "d", "content_hash": "h",
                                             "all_projects": True, "before": 0, "after": 5}}),
        request("tools/call", {"name": "get_agent_memory_context", "arguments": None}),
        request("tools/call", {"name": "Search_Agent_Memory"}),
        request("tools/call", "text"),
        request("resources/list"),
        request("Ping"),
        request("ping", id_="a"),
        request("ping", id_=[1, {"b": 1, "a": 2}]),
        request("ping", id_=18446744073709551615),
        '{"jsonrpc":"2.0","id":1.5,"method":"ping"}',
        '{"jsonrpc":"2.0","id":-0,"method":"ping"}',
        '{"jsonrpc":"2.0","method":"notifications/initialized"}',
        '{"jsonrpc":"2.0","id":null,"method":"tools/call"}',
        '{"jsonrpc":"1.0","id":1,"method":"ping","x":1,"x":{"y":[null]}}',
        '{"jsonrpc":"2.0","id":1,"id":2,"method":"ping"}',
        '{"jsonrpc":2,"id":1,"method":"ping"}',
        '{"jsonrpc":"2.0","id":1,"result":{}}',
        '["2.0",7,"ping",null]',
        '["2.0",7,"ping"]',
        '[{"jsonrpc":"2.0","id":1,"method":"ping"}]',
        '{"jsonrpc":"2.0","id":1,"method":"ping"} {"jsonrpc":"2.0","id":2,"method":"ping"}',
        "\ufeff" + request("ping"),
        "\u00a0 " + request("ping") + "\r",
        '{"jsonrpc":"2.0","id":1,"method":"m","params":' + nested(126) + "}",
        '{"jsonrpc":"2.0","id":1,"method":"m","params":' + nested(127) + "}",
        '{"jsonrpc":"2.0","id":1,"method":"m","x":' + nested(1000) + "}",
        '{"jsonrpc":"2.0","x":{"id":5,"params":[1]},"method":"ping","y":' + nested(200, "1,") + "}",
    ]


def argument_seeds():
    return [
        '{"query":"q","all_projects":true}',
        '{"query":""}',
        '{"query":"q","project_key":null}',
        '{"query":"q","all_projects":null}',
        '{"query":"q","agent_sources":["a",null]}',
        '{"query":"q","agent_sources":["1","2","3","4","5","6","7","8","9","10","11"]}',
        '{"Query":"q"}',
        '{"query":"q","extra":null}',
        '{"query":"q","limit":5.0}',
        '{"query":"q","limit":-1}',
        '{"query":"q","limit":18446744073709551615}',
        '{"query":"q","limit":18446744073709551616}',
        '{"query":"q","start_timestamp_us":-9223372036854775808,"end_timestamp_us":9223372036854775807}',
        '{"query":"q","start_timestamp_us":9223372036854775808}',
        '{"query":" abc\\t","project_key":"/p","cursor":"c","user_keys":["u"],"team_keys":["t"],"org_keys":["o"]}',
        '["q",null,true,[],[],[],[],null,null,null,null]',
        '["q","/p",false,["a"],["u"],["t"],["o"],1,2,3,"c"]',
        '["q",null,null,[],[],[],[],null,null,null,null]',
        '{"generation":"g","document_id":"d","content_hash":"h","before":0}',
        '{"generation":"g","document_id":"d"}',
        '["g","d","h",null,true,[],[],[],[],null,null,5,5]',
        "{}",
        "[]",
        '"q"',
        "null",
    ]


def option_seeds():
    command_lines = [
        ["word"],
        [],
        ["--bogus"],
        ["--bogus", "x", "--limit", "z"],
        ["-", "x"],
        ["--", "x"],
        ["-h"],
        ["--project", "--json"],
        ["--project", "-"],
        ["--project", ""],
        ["--project", "a", "--project", "b"],
        ["--cursor", "a", "--cursor", "b"],
        ["--limit", "1", "--limit", "x"],
        ["--limit", "+007"],
        ["--limit", "-0"],
        ["--limit", "18446744073709551616"],
        ["--start-us", "-9223372036854775808", "--end-us", "+9223372036854775807"],
        ["--end-us", "+-5"],
        ["a", "--query", "b"],
        ["", "b"],
        ["--json", "--json"],
        ["--all-projects", "x", "--all-projects"],
        ["--agent", "b", " q ", "--agent", "a", "--user", "u", "--team", "t", "--org", "o", "--json"],
        ["--generation", "", "--generation", "g", "--document-id", "d", "--content-hash", "h", "--before", "6"],
        ["--after", "1", "--after", "1"],
        ["--query", "q", "--all-projects", "--cursor", "c"],
    ]
    return ["\0".join(args) for args in command_lines]


def sanitizer_seeds():
    return [
        "a\r\nb\x1b[31m\u202e\u2028\tc",
        "a\tb\nc\rd",
        "",
        "\u00e9\u061c\ufeff\u2066",
        "\x00\x08\x0b\x1f\x7f\x80\x9f\u00a0",
        "\u200a\u200b\u200f\u2010\u2029\u202a\u202e\u202f\u205f\u2060\u2069\u206a",
        "\U0001F600 plain text",
    ]


def layout_seeds():
    return [
        json.dumps(json.loads((SAMPLES / "search-reply.json").read_text())["output"]),
        json.dumps(json.loads((SAMPLES / "context-reply.json").read_text())["output"]),
        '{"schema_version":"agent-memory-search-v1"}',
        '{"session_groups":{},"has_more_candidates":true}',
        '{"session_groups":[7],"has_more_candidates":"true"}',
        '{"mode":"hy\\tbrid","session_groups":[{"best_global_rank":3.0,"agent_source":"codex","session_key":"s\\n1",'
        '"results":[null,{"global_rank":18446744073709551615,"result_type":"tool","title":"T\\u202e","snippet":"  ",'
        '"document_id":"d","content_hash":"h"}]},{"best_global_rank":-1},{"best_global_rank":"3"}]}',
        '{"items":"x"}',
        '{"items":[{"is_anchor":true,"role":"","tool_name":"bash","text":"one\\ntwo\\tcols\\n","agent_source":"a",'
        '"session_key":"s","document_id":"d","content_hash":"h"},{"is_anchor":1,"tool_name":"grep","text":"x\\ry"},'
        '{"role":7,"tool_name":null}]}',
    ]


def json_seeds():
    return [
        ' \t\r\n{}\n',
        '{"a":1,"b":{"c":1,"c":2},"a":3}',
        '{"k":"\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\u007f\u00e9\u202e"}',
        '{"b":[1,-2,2.5],"a":null}',
        '[0,-0,-0.0,1e3,1E-3,0.1,4.9e-324,1.7976931348623157e308,18446744073709551615,18446744073709551616,'
        '-9223372036854775808,-9223372036854775809,123456789012345678901234567890]',
        '"\\ud83d\\ude00\\u00e9"',
        nested(127),
        nested(128),
        "true",
    ]


TARGETS = {
    "fuzz_discovery": discovery_seeds,
    "fuzz_owner_reply": reply_seeds,
    "fuzz_mcp_request": mcp_seeds,
    "fuzz_tool_arguments": argument_seeds,
    "fuzz_options": option_seeds,
    "fuzz_sanitizers": sanitizer_seeds,
    "fuzz_text_layouts": layout_seeds,
    "fuzz_json_write": json_seeds,
}


def main():
    for target, seeds in TARGETS.items():
        directory = FUZZ_DIR / "corpus" / target
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir(parents=True)
        for seed in seeds():
            data = seed.encode("utf-8")
            # Named by content, as libFuzzer names what it finds.
            (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


if __name__ == "__main__":
    main()
