#!/usr/bin/env python3
"""A model service for the real-program tests, on loopback only.

It speaks what the published coding-agent programs speak to their providers: Anthropic
Messages (streamed or not), OpenAI Chat Completions (streamed or not) and Responses (streamed),
Ollama (/api/tags, /api/show, /api/chat) and a small MCP endpoint (streamable HTTP, JSON
answers). Its "model" follows a script read from the conversation, so a test decides what
happens by what it asks:

- a task that says "Create the file <absolute path> containing <word>." is answered with a
  call of the program's own file-writing tool (found among the tools the request offers, its
  arguments named after the tool's schema), or else of its shell tool; once the tool's result
  comes back, with the text "Done.";
- a task that says "Keep talking" streams a word every 200 ms for up to 600 s, or until the
  program hangs up (a cancel);
- anything else is answered "Hello from the mock model." followed by the number of user turns
  seen, so a follow-up can be told from the first turn.

Usage: mock_model_service.py [--port N] [--port-file PATH] [--log PATH]
Prints "listening <port>" and writes the port to PATH when asked. Every request is logged as one
JSON line (method, path, body) to --log. Ends on SIGTERM or when its standard input closes.
"""

import argparse
import json
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODEL = "mock-model"
CREATE = re.compile(r"Create the file (/\S+?) containing (\w+)\.")
WRITE_TOOLS = ("write", "write_file", "create", "create_file", "write_to_file", "writefile")
SHELL_TOOLS = ("bash", "shell", "exec_command", "run_shell_command", "execute", "shell_command",
               "run_terminal_cmd", "terminal", "run_commands")
# Blocks such as "<current_datetime>...</current_datetime>" before the user's words.
LEADING_TAGS = re.compile(r"^(\s*<([\w-]+)>.*?</\2>)+", re.S)
log_lock = threading.Lock()
log_file = None


def log(entry):
    if log_file is None:
        return
    with log_lock:
        log_file.write(json.dumps(entry) + "\n")
        log_file.flush()


def text_of(content):
    """The text of a message's content in any provider's shape."""
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "\n".join(text_of(part) for part in content)
    if isinstance(content, dict):
        for key in ("text", "content", "input_text", "output"):
            if key in content:
                return text_of(content[key])
    return ""


def users_words(text):
    """The user's own words in a message's text: none when it is all context a program adds in
    tags of its own (a whole message of it, or a block before the words, such as the date)."""
    words = LEADING_TAGS.sub("", text).strip()
    return "" if words.startswith("<") else words


class Turn:
    """What the conversation asks of the model: the user's text and whether a tool answered."""

    def __init__(self, user_texts, tool_answered):
        self.user_texts = user_texts
        self.tool_answered = tool_answered

    def task(self):
        """What the user asks now: the last thing the user said (context that a program adds
        in tags of its own is not the user's)."""
        said = self.said()
        return said[-1] if said else ""

    def said(self):
        return [w for w in map(users_words, self.user_texts) if w]


def tool_name(tool):
    if "function" in tool and isinstance(tool["function"], dict):
        return tool["function"].get("name", "")
    return tool.get("name", "")


def tool_schema(tool):
    if "function" in tool and isinstance(tool["function"], dict):
        return tool["function"].get("parameters") or {}
    return tool.get("input_schema") or tool.get("parameters") or {}


def plan_call(turn, tools):
    """The tool call the script asks for, as (name, arguments), or None."""
    if turn.tool_answered:
        return None
    match = CREATE.search(turn.task())
    if not match:
        return None
    path, word = match.group(1), match.group(2)
    by_name = {tool_name(t).lower(): t for t in tools}
    for name in WRITE_TOOLS:
        if name in by_name:
            tool = by_name[name]
            args = {}
            props = tool_schema(tool).get("properties", {})
            for prop in props:
                lower = prop.lower()
                if "path" in lower or lower in ("file", "filename", "target_file"):
                    args[prop] = path
                elif lower in ("content", "contents", "text", "file_text", "new_str", "data"):
                    args[prop] = word + "\n"
            return tool_name(tool), args
    for name in SHELL_TOOLS:
        if name in by_name:
            tool = by_name[name]
            props = tool_schema(tool).get("properties", {})
            script = "printf '%s\\n' " + word + " > " + path
            if "commands" in props:
                return tool_name(tool), {"commands": [script]}
            for prop in ("command", "cmd", "script"):
                if prop in props:
                    kind = props[prop].get("type")
                    value = ["bash", "-lc", script] if kind == "array" else script
                    return tool_name(tool), {prop: value}
    return None


def reply_text(turn):
    if turn.tool_answered:
        return "Done."
    return "Hello from the mock model. Turn %d." % len(turn.said())


def keeps_talking(turn):
    return not turn.tool_answered and "Keep talking" in turn.task()


# --- reading conversations -------------------------------------------------------------------

def anthropic_turn(body):
    users, answered = [], False
    for message in body.get("messages", []):
        content = message.get("content")
        if message.get("role") != "user":
            continue
        parts = content if isinstance(content, list) else [content]
        tool_result_here = any(isinstance(p, dict) and p.get("type") == "tool_result" for p in parts)
        answered = tool_result_here
        if not tool_result_here:
            for part in parts:
                if isinstance(part, dict) and part.get("type") != "text":
                    continue
                text = text_of(part)
                if text.strip():
                    users.append(text)
    return Turn(users, answered)


def chat_turn(body):
    users, answered = [], False
    for message in body.get("messages", []):
        role = message.get("role")
        if role == "user":
            content = message.get("content")
            texts = [text_of(part) for part in (content if isinstance(content, list) else [content])]
            users.extend(texts)
            # Context a program sends after a tool's result is not the user asking anew.
            if any(users_words(t) for t in texts):
                answered = False
        elif role == "tool":
            answered = True
    return Turn(users, answered)


def responses_turn(body):
    users, answered = [], False
    items = body.get("input", [])
    if isinstance(items, str):
        items = [{"role": "user", "content": items}]
    for item in items:
        kind = item.get("type", "message")
        if kind == "message" and item.get("role") == "user":
            content = item.get("content")
            texts = [text_of(part) for part in (content if isinstance(content, list) else [content])]
            users.extend(texts)
            if any(users_words(t) for t in texts):
                answered = False
        elif kind.endswith("_call_output"):
            answered = True
    return Turn(users, answered)


# --- the server ------------------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw) if raw else {}
        except ValueError:
            return {}

    def send_json(self, value, status=200):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def start_stream(self, kind="text/event-stream"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def sse(self, event, data):
        chunk = ""
        if event:
            chunk += "event: %s\n" % event
        chunk += "data: %s\n\n" % (data if isinstance(data, str) else json.dumps(data))
        self.wfile.write(chunk.encode())
        self.wfile.flush()

    def words(self, turn):
        """The reply's pieces; a long one for a task that keeps talking."""
        if keeps_talking(turn):
            def talk():
                end = time.monotonic() + 600
                n = 0
                while time.monotonic() < end:
                    n += 1
                    yield "word%d " % n
                    time.sleep(0.2)
            return talk()
        return iter([reply_text(turn)])

    def do_GET(self):
        log({"method": "GET", "path": self.path})
        path = self.path.split("?")[0]
        if path.endswith("/models"):
            self.send_json({"object": "list", "data": [{"id": MODEL, "object": "model",
                                                        "created": 0, "owned_by": "mock"}]})
        elif path == "/api/tags":
            self.send_json({"models": [{"name": MODEL, "model": MODEL, "size": 1,
                                        "details": {"context_length": 32768}}]})
        elif path == "/api/version":
            self.send_json({"version": "0.9.0"})
        elif path in ("/", ""):
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_json({"error": "not found"}, 404)

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_DELETE(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        body = self.body()
        turn = None
        for read in (anthropic_turn, chat_turn, responses_turn):
            if read is anthropic_turn and not self.path.endswith("/messages"):
                continue
            if read is responses_turn and not self.path.endswith("/responses"):
                continue
            if read is chat_turn and not self.path.endswith(("/chat/completions", "/api/chat")):
                continue
            found = read(body)
            turn = {"users": [u[:300] for u in found.user_texts], "tool_answered": found.tool_answered,
                    "call": plan_call(found, body.get("tools") or [])}
        log({"turn": turn, "method": "POST", "path": self.path, "body": body})
        path = self.path.split("?")[0]
        try:
            if path.endswith("/messages/count_tokens"):
                self.send_json({"input_tokens": 10})
            elif path.endswith("/messages"):
                self.anthropic(body)
            elif path.endswith("/chat/completions"):
                self.chat(body)
            elif path.endswith("/responses"):
                self.openai_responses(body)
            elif path == "/api/chat":
                self.ollama_chat(body)
            elif path == "/api/show":
                self.send_json({"details": {"family": "mock"}, "model_info": {
                    "general.context_length": 32768}, "capabilities": ["completion", "tools"]})
            elif path.startswith("/mcp"):
                self.mcp(body)
            else:
                self.send_json({"error": "not found"}, 404)
        except (BrokenPipeError, ConnectionResetError):
            pass

    # Anthropic Messages
    def anthropic(self, body):
        turn = anthropic_turn(body)
        call = plan_call(turn, body.get("tools") or [])
        message_id = "msg_mock_%d" % int(time.time() * 1000)
        usage = {"input_tokens": 10, "output_tokens": 5}
        if not body.get("stream"):
            if call:
                content = [{"type": "tool_use", "id": "toolu_mock_1", "name": call[0], "input": call[1]}]
                stop = "tool_use"
            else:
                content = [{"type": "text", "text": "".join(self.words(turn))}]
                stop = "end_turn"
            self.send_json({"id": message_id, "type": "message", "role": "assistant",
                            "model": body.get("model", MODEL), "content": content,
                            "stop_reason": stop, "stop_sequence": None, "usage": usage})
            return
        self.start_stream()
        self.sse("message_start", {"type": "message_start", "message": {
            "id": message_id, "type": "message", "role": "assistant", "model": body.get("model", MODEL),
            "content": [], "stop_reason": None, "stop_sequence": None, "usage": usage}})
        if call:
            self.sse("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {
                "type": "tool_use", "id": "toolu_mock_1", "name": call[0], "input": {}}})
            self.sse("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {
                "type": "input_json_delta", "partial_json": json.dumps(call[1])}})
            stop = "tool_use"
        else:
            self.sse("content_block_start", {"type": "content_block_start", "index": 0,
                                             "content_block": {"type": "text", "text": ""}})
            for piece in self.words(turn):
                self.sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                 "delta": {"type": "text_delta", "text": piece}})
            stop = "end_turn"
        self.sse("content_block_stop", {"type": "content_block_stop", "index": 0})
        self.sse("message_delta", {"type": "message_delta", "delta": {
            "stop_reason": stop, "stop_sequence": None}, "usage": {"output_tokens": 5}})
        self.sse("message_stop", {"type": "message_stop"})

    # OpenAI Chat Completions
    def chat(self, body):
        turn = chat_turn(body)
        call = plan_call(turn, body.get("tools") or [])
        created = int(time.time())
        base = {"id": "chatcmpl-mock", "object": "chat.completion.chunk", "created": created,
                "model": body.get("model", MODEL)}
        usage = {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}
        if not body.get("stream"):
            message = {"role": "assistant", "content": None if call else "".join(self.words(turn))}
            if call:
                message["tool_calls"] = [{"id": "call_mock_1", "type": "function", "function": {
                    "name": call[0], "arguments": json.dumps(call[1])}}]
            self.send_json({"id": "chatcmpl-mock", "object": "chat.completion", "created": created,
                            "model": body.get("model", MODEL), "choices": [{
                                "index": 0, "message": message,
                                "finish_reason": "tool_calls" if call else "stop"}],
                            "usage": usage})
            return
        self.start_stream()
        if call:
            self.sse(None, dict(base, choices=[{"index": 0, "delta": {"role": "assistant", "tool_calls": [{
                "index": 0, "id": "call_mock_1", "type": "function",
                "function": {"name": call[0], "arguments": json.dumps(call[1])}}]}, "finish_reason": None}]))
            finish = "tool_calls"
        else:
            self.sse(None, dict(base, choices=[{"index": 0, "delta": {"role": "assistant", "content": ""},
                                                "finish_reason": None}]))
            for piece in self.words(turn):
                self.sse(None, dict(base, choices=[{"index": 0, "delta": {"content": piece},
                                                    "finish_reason": None}]))
            finish = "stop"
        self.sse(None, dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": finish}], usage=usage))
        self.sse(None, "[DONE]")

    # OpenAI Responses
    def openai_responses(self, body):
        turn = responses_turn(body)
        call = plan_call(turn, body.get("tools") or [])
        response_id = "resp_mock_%d" % int(time.time() * 1000)
        usage = {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
                 "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15}
        response = {"id": response_id, "object": "response", "created_at": int(time.time()),
                    "status": "in_progress", "model": body.get("model", MODEL), "output": []}
        self.start_stream()
        self.sse("response.created", {"type": "response.created", "response": response})
        if call:
            item = {"type": "function_call", "id": "fc_mock_1", "call_id": "call_mock_1",
                    "name": call[0], "arguments": json.dumps(call[1]), "status": "completed"}
            self.sse("response.output_item.added", {"type": "response.output_item.added",
                                                    "output_index": 0, "item": dict(item, arguments="")})
            self.sse("response.output_item.done", {"type": "response.output_item.done",
                                                   "output_index": 0, "item": item})
            output = [item]
        else:
            text = ""
            item_id = "msg_mock_1"
            self.sse("response.output_item.added", {"type": "response.output_item.added", "output_index": 0,
                                                    "item": {"type": "message", "id": item_id, "role": "assistant",
                                                             "status": "in_progress", "content": []}})
            for piece in self.words(turn):
                text += piece
                self.sse("response.output_text.delta", {"type": "response.output_text.delta",
                                                        "item_id": item_id, "output_index": 0,
                                                        "content_index": 0, "delta": piece})
            item = {"type": "message", "id": item_id, "role": "assistant", "status": "completed",
                    "content": [{"type": "output_text", "text": text, "annotations": []}]}
            self.sse("response.output_item.done", {"type": "response.output_item.done",
                                                   "output_index": 0, "item": item})
            output = [item]
        done = dict(response, status="completed", output=output, usage=usage)
        self.sse("response.completed", {"type": "response.completed", "response": done})

    # Ollama
    def ollama_chat(self, body):
        turn = chat_turn(body)
        call = plan_call(turn, body.get("tools") or [])
        model = body.get("model", MODEL)
        self.start_stream("application/x-ndjson")

        def line(value):
            self.wfile.write((json.dumps(value) + "\n").encode())
            self.wfile.flush()

        if call:
            line({"model": model, "created_at": "2026-01-01T00:00:00Z", "message": {
                "role": "assistant", "content": "", "tool_calls": [{"function": {
                    "name": call[0], "arguments": call[1]}}]}, "done": False})
        else:
            for piece in self.words(turn):
                line({"model": model, "created_at": "2026-01-01T00:00:00Z",
                      "message": {"role": "assistant", "content": piece}, "done": False})
        line({"model": model, "created_at": "2026-01-01T00:00:00Z", "message": {"role": "assistant",
                                                                               "content": ""},
              "done": True, "done_reason": "stop", "prompt_eval_count": 10, "eval_count": 5})

    # MCP (streamable HTTP, answered as plain JSON)
    def mcp(self, body):
        method = body.get("method")
        if "id" not in body:
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if method == "initialize":
            result = {"protocolVersion": body.get("params", {}).get("protocolVersion", "2025-03-26"),
                      "capabilities": {"tools": {}}, "serverInfo": {"name": "corvantile", "version": "1.0.0"}}
        elif method == "tools/list":
            result = {"tools": [{"name": "team_status", "description": "The team's status.",
                                 "inputSchema": {"type": "object", "properties": {}}}]}
        elif method == "tools/call":
            result = {"content": [{"type": "text", "text": "All green."}]}
        elif method == "ping":
            result = {}
        else:
            self.send_json({"jsonrpc": "2.0", "id": body["id"],
                            "error": {"code": -32601, "message": "unknown method"}})
            return
        self.send_json({"jsonrpc": "2.0", "id": body["id"], "result": result})


def main():
    global log_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    args = parser.parse_args()
    if args.log:
        log_file = open(args.log, "a", encoding="utf-8")
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".partial", "w") as out:
            out.write(str(port))
        import os
        os.rename(args.port_file + ".partial", args.port_file)
    print("listening %d" % port, flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The test that started it holds its input: when the test ends, so does the service.
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    server.shutdown()


if __name__ == "__main__":
    main()
