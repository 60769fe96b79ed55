#!/usr/bin/env python3
# A stand-in for Renoise's command-line tool: logs its argv and environment, then answers as its
# mode says. The mode and the log live in $XDG_CONFIG_HOME/fake-renoise/ (the tool sees only a
# few variables, and that is one of them): "mode" holds lines "operation=behaviour", operation
# being contract, account or analyze; "log.jsonl" gets one line per run.
import json
import os
import signal
import sys
import time

folder = os.path.join(os.environ.get("XDG_CONFIG_HOME", "/nonexistent"), "fake-renoise")
args = sys.argv[1:]
words = args[4:] if len(args) >= 4 and args[0] == "--base-url" else args
operation = {"contract": "contract", "auth": "account", "analyze": "analyze"}.get(
    words[0] if words else "", "unknown")

modes = {}
try:
    with open(os.path.join(folder, "mode"), encoding="utf-8") as f:
        for line in f:
            if "=" in line:
                name, _, value = line.strip().partition("=")
                modes[name] = value
except OSError:
    pass
mode = modes.get(operation, "ok")

try:
    with open(os.path.join(folder, "log.jsonl"), "a", encoding="utf-8") as log:
        log.write(json.dumps({"argv": sys.argv[1:], "env": dict(os.environ),
                              "cwd": os.getcwd(), "operation": operation}) + "\n")
except OSError:
    pass


def answer(value, status=0):
    sys.stdout.write(json.dumps(value))
    sys.stdout.flush()
    sys.exit(status)


def mark(name, text=""):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)


if mode == "ok":
    if operation == "contract":
        answer({"contractVersion": 1, "capabilities": {"machineReadableIO": True}})
    if operation == "account":
        answer({"authenticated": bool(os.environ.get("RENOISE_API_KEY"))})
    if operation == "analyze":
        clip = words[1] if len(words) > 1 else ""
        answer({"version": "v1", "mode": "template", "target": "video", "model": "renoise-fake-1",
                "clip_bytes": os.path.getsize(clip) if os.path.isfile(clip) else -1,
                "analysis": {"summary": "两个镜头：先是彩条，再是测试图。",
                             "timeline": [{"start": 0, "end": 1.5, "visual": "彩条"},
                                          {"start": 1.5, "end": 99, "visual": "越界"}]},
                "prompt": "固定机位，彩条转测试图。"})
    answer({"error": {"status": 400}}, 2)
if mode == "signed-in":
    answer({"authenticated": True})
if mode == "no-authenticated":
    answer({"user": "x"})
if mode == "contract-2":
    answer({"contractVersion": 2, "capabilities": {"machineReadableIO": True}})
if mode == "no-machine-io":
    answer({"contractVersion": 1, "capabilities": {}})
if mode.startswith("error-exit0-"):
    answer({"error": {"status": int(mode.rsplit("-", 1)[1])}}, 0)
if mode.startswith("status-"):
    answer({"error": {"status": int(mode.rsplit("-", 1)[1])}}, 1)
if mode == "error-string":
    answer({"error": "boom"}, 0)
if mode == "exit1-clean":
    answer({"contractVersion": 1, "capabilities": {"machineReadableIO": True},
            "authenticated": True}, 1)
if mode.startswith("bytes-"):
    size = int(mode.split("-", 1)[1])
    body = b'{"contractVersion":1,"capabilities":{"machineReadableIO":true},"authenticated":true}'
    sys.stdout.buffer.write(body + b" " * (size - len(body)))
    sys.stdout.flush()
    sys.exit(0)
if mode == "empty":
    sys.exit(0)
if mode == "array":
    answer([])
if mode in ("hang", "hang-stubborn"):
    if mode == "hang-stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    mark("pid-" + operation, str(os.getpid()))
    while True:
        time.sleep(0.05)
if mode == "grandchild":
    # A launcher whose child keeps writing (and would keep uploading) after the launcher ends.
    child = os.fork()
    if child == 0:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        while True:
            sys.stdout.write("x" * 4096)
            sys.stdout.flush()
            time.sleep(0.01)
    mark("grandchild", str(child))
    mark("pid-" + operation, str(os.getpid()))
    while True:
        time.sleep(0.05)
answer({"error": {"status": 400}}, 3)
