#!/usr/bin/env python3
"""A stand-in for the agents' command-line tools, installed as `claude` and `codex`.

The dialect comes from the name it was started under. What it does is read from the scenario
file named by $FAKE_AGENT_SCENARIO (JSON):

  "state":   a file whose existence means "signed in" (login creates it)
  "status":  {"text": ..., "exit": n, "sleep": s}   overrides the status answer
  "login":   {"output": ..., "signsIn": bool, "holdPipe": bool, "exit": n}
  "run":     {"calls": [{"tool": name, "arguments": {...}, "pause": s}], "message": text,
              "failure": text, "exit": n, "stderr": text, "stderrBytes": n,
              "sleep": s, "ignoreTerm": bool, "helper": bool, "noNewline": bool,
              "hugeLine": n, "signedOut": bool}
  "log":     a file that gets one JSON line per start: argv, cwd, the prompt, PATH and the
             secret variables it could see, and the MCP replies.

Runs speak real MCP over HTTP to the address in their config (Claude: the --mcp-config file;
Codex: the -c mcp_servers.<name>.url=... argument) and print stream-json (Claude) or Codex's
JSON lines on standard output.
"""

import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

DIALECT = "codex" if os.path.basename(sys.argv[0]).startswith("codex") else "claude"
SERVER = "lumo-k5"


def scenario():
    path = os.environ.get("FAKE_AGENT_SCENARIO", "")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def log(s, entry):
    if s.get("log"):
        with open(s["log"], "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def emit(obj, newline=True):
    sys.stdout.write(json.dumps(obj) + ("\n" if newline else ""))
    sys.stdout.flush()


def signed_in(s):
    return bool(s.get("state")) and os.path.exists(s["state"])


def status(s):
    opts = s.get("status", {})
    time.sleep(opts.get("sleep", 0))
    if "text" in opts:
        sys.stdout.write(opts["text"])
        return opts.get("exit", 0)
    if DIALECT == "claude":
        print(json.dumps({"loggedIn": signed_in(s), "authMethod": "claude.ai"}))
    else:
        print("Logged in using ChatGPT" if signed_in(s) else "Not logged in")
    return 0 if signed_in(s) else 1


def login(s):
    opts = s.get("login", {})
    sys.stdout.write(opts.get("output", ""))
    sys.stdout.flush()
    if opts.get("signsIn", True) and s.get("state"):
        open(s["state"], "w").close()
    if opts.get("holdPipe"):
        # A "browser" that keeps our output pipe open long after we exit.
        holder = subprocess.Popen(["sleep", "30"], stdout=sys.stdout, stderr=sys.stderr,
                                  start_new_session=True)
        log(s, {"login": True, "holder": holder.pid})
    time.sleep(opts.get("sleep", 0))
    return opts.get("exit", 0)


def server_address(argv):
    if DIALECT == "claude":
        path = argv[argv.index("--mcp-config") + 1]
        with open(path, encoding="utf-8") as f:
            return json.load(f)["mcpServers"][SERVER]["url"]
    prefix = "mcp_servers.%s.url=" % SERVER
    for arg in argv:
        if arg.startswith(prefix):
            return json.loads(arg[len(prefix):])
    raise SystemExit("no server address")


class Mcp:
    def __init__(self, url):
        self.url = url
        self.session = None
        self.next_id = 1

    def call(self, method, params=None, notify=False):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        if not notify:
            message["id"] = self.next_id
            self.next_id += 1
        headers = {"Content-Type": "application/json", "Accept": "application/json"}
        if self.session:
            headers["Mcp-Session-Id"] = self.session
        request = urllib.request.Request(self.url, json.dumps(message).encode(), headers)
        with urllib.request.urlopen(request, timeout=60) as reply:
            self.session = reply.headers.get("Mcp-Session-Id", self.session)
            body = reply.read()
        return json.loads(body) if body and not notify else None


def run(s):
    opts = s.get("run", {})
    argv = sys.argv[1:]
    prompt = sys.stdin.read()
    entry = {"dialect": DIALECT, "argv": argv, "cwd": os.getcwd(), "prompt": prompt,
             "path": os.environ.get("PATH", ""),
             "secrets": [k for k in ("TRIVO_API_KEY", "TRIVO_API_KEY_FILE") if k in os.environ]}
    if DIALECT == "claude":
        config = argv[argv.index("--mcp-config") + 1]
        entry["configMode"] = os.stat(config).st_mode & 0o777
        entry["folderMode"] = os.stat(os.path.dirname(config)).st_mode & 0o777
    if opts.get("ignoreTerm"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if opts.get("helper"):
        # A helper that outlives us unless our whole group is ended.
        helper = subprocess.Popen(["sleep", "60"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entry["helper"] = helper.pid
    if opts.get("signedOut"):
        sys.stderr.write("API Error: 401 {\"type\":\"authentication_error\"}\n")
        emit_failure("Invalid API key · Please run /login")
        log(s, entry)
        return 1
    if "stderr" in opts:
        sys.stderr.write(opts["stderr"])
    if opts.get("stderrBytes"):
        sys.stderr.write("e" * opts["stderrBytes"])
    sys.stderr.flush()

    mcp = Mcp(server_address(argv))
    init = mcp.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                   "clientInfo": {"name": DIALECT, "version": "1"}})
    mcp.call("notifications/initialized", notify=True)
    tools = mcp.call("tools/list", {})
    entry["server"] = init.get("result", {}).get("serverInfo", {})
    entry["tools"] = len(tools.get("result", {}).get("tools", []))
    entry["answers"] = []
    emit_start()
    for call in opts.get("calls", []):
        emit_tool(call["tool"])
        answer = mcp.call("tools/call", {"name": call["tool"],
                                         "arguments": call.get("arguments", {})})
        entry["answers"].append(answer.get("result", answer.get("error")))
        time.sleep(call.get("pause", 0))
    log(s, entry)
    if opts.get("hugeLine"):
        sys.stdout.write("x" * opts["hugeLine"] + "\n")
    if opts.get("failure"):
        emit_failure(opts["failure"])
    elif "message" in opts:
        emit_message(opts["message"], newline=not opts.get("noNewline"))
    sys.stdout.flush()
    end = time.time() + opts.get("sleep", 0)
    while time.time() < end:
        time.sleep(0.05)
    return opts.get("exit", 0)


def emit_start():
    if DIALECT == "claude":
        emit({"type": "system", "subtype": "init", "tools": []})
    else:
        emit({"type": "thread.started", "thread_id": "t"})
        emit({"type": "turn.started"})


def emit_tool(name):
    if DIALECT == "claude":
        emit({"type": "assistant", "message": {"content": [
            {"type": "text", "text": "Working on it."},
            {"type": "tool_use", "name": "mcp__%s__%s" % (SERVER, name), "input": {}}]}})
    else:
        emit({"type": "item.started", "item": {"type": "mcp_tool_call", "server": SERVER,
                                               "tool": name}})


def emit_message(text, newline=True):
    if DIALECT == "claude":
        emit({"type": "result", "subtype": "success", "is_error": False, "result": text},
             newline)
    else:
        emit({"type": "item.completed", "item": {"type": "agent_message", "text": text}},
             newline)


def emit_failure(text):
    if DIALECT == "claude":
        emit({"type": "result", "subtype": "error_during_execution", "is_error": True,
              "result": text})
    else:
        emit({"type": "turn.failed", "error": {"message": text}})


def main():
    s = scenario()
    args = sys.argv[1:]
    if DIALECT == "claude" and args[:2] == ["auth", "status"]:
        return status(s)
    if DIALECT == "claude" and args[:2] == ["auth", "login"]:
        return login(s)
    if DIALECT == "codex" and args[:2] == ["login", "status"]:
        return status(s)
    if DIALECT == "codex" and args[:1] == ["login"]:
        return login(s)
    return run(s)


if __name__ == "__main__":
    sys.exit(main())
