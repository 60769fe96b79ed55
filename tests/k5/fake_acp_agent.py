#!/usr/bin/env python3
"""A local agent speaking ACP v1 over standard input and output, for the k5 tests.

One JSON object per line each way. The session offers a "model" select, a "thought_level"
select, a "mode" select (with "full-access", which a client must never be able to pick), a
Temperature select and a boolean. Every message received is appended to --log as one line.

A prompt's text drives the turn: it is answered as chunks of "reply: <text>" unless it holds
one of these words:
  #hang        never answers (after starting a child when it also holds #spawn)
  #exit        exits at once
  #hold        starts a child that keeps our standard output open, then never answers
  #huge-line   writes one line of more than 8 MiB
  #stamp       adds "received=<ns>": CLOCK_MONOTONIC when the prompt's line had been read
  #garbage     writes a line that is not JSON
  #empty-line  writes an empty line
  #permission  asks permission first and writes the client's answer into the reply
  #file        asks to read a file first and writes the client's answer into the reply
  #terminal    asks to open a terminal first and writes the client's answer into the reply
  #spawn       starts a child (a new process that ignores SIGTERM), then answers
  #refusal     ends the turn with the stop reason "refusal"
  #stop=R      ends the turn with the stop reason R (such as max_tokens)
  #padded      answers with white space and line breaks around its reply
  #blank       sends only white space
  #other-id    answers with another id first, then hangs
  #string-id   answers with the id written as a string, then hangs
  #late        sends one more chunk after its reply (read by the next request)
  #foreign     sends a chunk for another session and an image chunk, then answers
  #split       sends the reply in one-byte writes
  #pair        writes its reply and a notification in one write
  #error=N     answers with the JSON-RPC error code N (N may be "none" for no code) and a
               message with a tab and a bell in it
  #big         sends a chunk larger than 1 MiB
  #noisy       writes 256 KiB to standard error first, then answers
  #json-shots  answers with a storyboard of one shot as a JSON object
  #option-update  switches its model to "large" and says so in a config_option_update
  #env         answers with the names of its environment variables and its working folder
  #report      answers with the analysis object: "report" counts the image items that hold a
               JPEG and lists the text items after the first, "prompt" is fixed
  #fenced-report  the same object inside a fence tagged json
"""
import argparse
import base64
import binascii
import json
import os
import signal
import subprocess
import sys
import time
import uuid

parser = argparse.ArgumentParser()
parser.add_argument("--log", default="")
parser.add_argument("--protocol", default="1")  # "1", "2" or "string"
parser.add_argument("--no-image", action="store_true")
parser.add_argument("--login", action="store_true")  # answers initialize with -32000
parser.add_argument("--no-options", action="store_true")
parser.add_argument("--no-session", action="store_true")
parser.add_argument("--ignore-set", action="store_true")  # set_config_option changes nothing
parser.add_argument("--ignore-term", action="store_true")
parser.add_argument("--trust-config", default="")  # a config.toml to add our folder to
parser.add_argument("--pids", default="")  # a file our pid and each child's are appended to
parser.add_argument("--banner", action="store_true")  # prints a line that is not JSON first
# writes 64 KiB of log lines and then this text to standard error, and exits with status 1
# before reading anything
parser.add_argument("--stderr-exit", default="")
# an option "sandbox" named "Model sandbox" of the category "mode", a category-less "Model
# mode" with a full-access choice, and a model option offering "full-access" among its models
parser.add_argument("--sandbox-option", action="store_true")
# no configuration options: the models only in the session's "models" (session/set_model)
parser.add_argument("--models-only", action="store_true")
args = parser.parse_args()

if args.ignore_term:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)

if args.stderr_exit:
    for i in range(1024):
        os.write(2, b"\x1b[2m2026-01-01T00:00:00Z\x1b[0m INFO starting line %05d\n" % i)
    os.write(2, args.stderr_exit.encode() + b"\n")
    sys.exit(1)

session = "S-" + uuid.uuid4().hex
children = []
received = {"ns": 0}
state = {
    "model": "small",
    "thought_level": "low",
    "mode": "read-only",
    "temperature": "0.5",
}


def note_pid(pid):
    if args.pids:
        with open(args.pids, "a") as out:
            out.write("%d\n" % pid)


note_pid(os.getpid())


def log(message):
    if args.log:
        with open(args.log, "a") as out:
            out.write(json.dumps(message, sort_keys=True) + "\n")


def write_raw(data):
    os.write(1, data)


def send(message):
    write_raw((json.dumps(message) + "\n").encode())


def options():
    if args.no_options or args.models_only:
        return []
    if args.sandbox_option:
        return [
            {"type": "select", "id": "sandbox", "name": "Model sandbox", "category": "mode",
             "currentValue": state["mode"],
             "options": [{"value": "read-only", "name": "Read only"},
                         {"value": "full-access", "name": "Full access"}]},
            {"type": "select", "id": "model_mode", "name": "Model mode",
             "currentValue": state["mode"],
             "options": [{"value": "read-only", "name": "Read only"},
                         {"value": "full-access", "name": "Full access"}]},
            {"type": "select", "id": "model", "name": "Model", "category": "model",
             "currentValue": state["model"],
             "options": [{"value": "small", "name": "Small"},
                         {"value": "full-access", "name": "Full access"}]},
        ]
    return [
        {"type": "select", "id": "model", "name": "Model", "category": "model",
         "currentValue": state["model"],
         "options": [{"group": "Fast", "name": "Fast",
                      "options": [{"value": "small", "name": "Small"}]},
                     {"group": "Deep", "name": "Deep",
                      "options": [{"value": "large", "name": "Large"},
                                  {"value": "Large-X", "name": "Large X"}]}]},
        {"type": "select", "id": "thought_level", "name": "Thinking",
         "category": "THOUGHT_LEVEL", "currentValue": state["thought_level"],
         "options": [{"value": "low", "name": "Low"}, {"value": "high", "name": "High"}]},
        {"type": "select", "id": "mode", "name": "Mode", "category": "mode",
         "currentValue": state["mode"],
         "options": [{"value": "read-only", "name": "Read only"},
                     {"value": "full-access", "name": "Full access"}]},
        {"type": "select", "id": "temperature", "name": "Temperature", "category": "other",
         "currentValue": state["temperature"],
         "options": [{"value": "0.5", "name": "0.5"}]},
        {"type": "boolean", "id": "think_aloud", "name": "Think aloud", "currentValue": True},
    ]


def reply(request_id, result):
    send({"jsonrpc": "2.0", "id": request_id, "result": result})


def chunk(text, session_id=None, kind="text"):
    content = {"type": kind, "text": text} if kind == "text" else {
        "type": kind, "mimeType": "image/png", "data": ""}
    return {"jsonrpc": "2.0", "method": "session/update",
            "params": {"sessionId": session_id or session,
                       "update": {"sessionUpdate": "agent_message_chunk", "content": content}}}


def read_message(stream):
    line = stream.readline()
    received["ns"] = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    if not line:
        sys.exit(0)
    message = json.loads(line)
    log(message)
    return message


def ask_client(stream, method, params, ask_id):
    send({"jsonrpc": "2.0", "id": ask_id, "method": method, "params": params})
    while True:
        message = read_message(stream)
        if message.get("id") == ask_id and "method" not in message:
            return message


def spawn_child():
    child = subprocess.Popen(
        [sys.executable, "-c",
         "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
         "print('up', flush=True)\ntime.sleep(600)"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    child.stdout.readline()
    children.append(child)
    note_pid(child.pid)
    return child.pid


def hold_output():
    # Inherits our standard output, so the client sees no end of file when we die.
    child = subprocess.Popen([sys.executable, "-c", "import time\ntime.sleep(600)"],
                             stdin=subprocess.DEVNULL)
    children.append(child)


def analysis_report(items):
    jpegs = 0
    for item in items:
        if item.get("type") != "image" or item.get("mimeType") != "image/jpeg":
            continue
        try:
            data = base64.b64decode(item.get("data", ""), validate=True)
        except binascii.Error:
            continue
        if data.startswith(b"\xff\xd8"):
            jpegs += 1
    labels = [item.get("text", "") for item in items[1:] if item.get("type") == "text"]
    return {"report": "抽帧 %d 张：%s" % (jpegs, " ".join(labels)),
            "prompt": "清晨的街道，缓慢推镜"}


def prompt_turn(stream, message):
    request_id = message["id"]
    text = "".join(item.get("text", "") for item in message["params"]["prompt"]
                   if item.get("type") == "text")
    if "#hang" in text:
        if "#spawn" in text:
            spawn_child()
        while True:
            read_message(stream)
    if "#exit" in text:
        sys.exit(3)
    if "#hold" in text:
        hold_output()
        while True:
            read_message(stream)
    if "#huge-line" in text:
        send(chunk("h" * (8 * 1024 * 1024 + 16)))
        return
    if "#garbage" in text:
        write_raw(b"this is not json\n")
        return
    if "#empty-line" in text:
        write_raw(b"\n")
        return
    if "#other-id" in text or "#string-id" in text:
        other = request_id + 1000 if "#other-id" in text else str(request_id)
        reply(other, {"stopReason": "end_turn"})
        while True:
            read_message(stream)
    if "#error=" in text:
        code = text.split("#error=")[1].split()[0]
        error = {"message": "stream disconnected\tbefore\x07 completion"}
        if code != "none":
            error["code"] = int(code)
        send({"jsonrpc": "2.0", "id": request_id, "error": error})
        return
    extra = ""
    if "#stamp" in text:
        extra += " received=%d" % received["ns"]
    if "#permission" in text:
        answer = ask_client(stream, "session/request_permission",
                            {"sessionId": session, "toolCall": {"toolCallId": "t1"},
                             "options": [{"optionId": "allow", "kind": "allow_once",
                                          "name": "Allow"}]}, "perm-1")
        extra += " permission=" + json.dumps(answer, sort_keys=True)
    if "#file" in text:
        answer = ask_client(stream, "fs/read_text_file",
                            {"sessionId": session, "path": "/etc/passwd"}, 77)
        extra += " file=" + json.dumps(answer, sort_keys=True)
    if "#terminal" in text:
        answer = ask_client(stream, "terminal/create",
                            {"sessionId": session, "command": "ls"}, 78)
        extra += " terminal=" + json.dumps(answer, sort_keys=True)
    if "#spawn" in text:
        extra += " child=%d" % spawn_child()
    if "#foreign" in text:
        send(chunk("foreign", session_id="S-other"))
        send(chunk("", kind="image"))
    if "#option-update" in text:
        state["model"] = "large"
        send({"jsonrpc": "2.0", "method": "session/update",
              "params": {"sessionId": session,
                         "update": {"sessionUpdate": "config_option_update",
                                    "configOptions": options()}}})
    if "#env" in text:
        extra += " env=" + ",".join(sorted(os.environ)) + " cwd=" + os.getcwd()
    if "#big" in text:
        send(chunk("x" * (1024 * 1024 + 1)))
    if "#noisy" in text:
        for i in range(4096):
            os.write(2, b"%063d\n" % i)
    if "#blank" in text:
        send(chunk("  \n\t "))
        reply(request_id, {"stopReason": "end_turn"})
        return
    body = "reply: " + text + extra
    if "#json-shots" in text:
        body = json.dumps({"shots": [{"title": "开场", "prompt": "清晨的街道", "seconds": 3}]})
    if "#report" in text or "#fenced-report" in text:
        body = json.dumps(analysis_report(message["params"]["prompt"]), ensure_ascii=False)
        if "#fenced-report" in text:
            body = "```json\n" + body + "\n```"
    if "#padded" in text:
        body = "\n  " + body + " \t\n"
    stop = "refusal" if "#refusal" in text else "end_turn"
    if "#stop=" in text:
        stop = text.split("#stop=")[1].split()[0]
    if "#split" in text:
        data = (json.dumps(chunk(body)) + "\n" +
                json.dumps({"jsonrpc": "2.0", "id": request_id,
                            "result": {"stopReason": stop}}) + "\n").encode()
        for i in range(len(data)):
            write_raw(data[i:i + 1])
        return
    if "#pair" in text:
        data = (json.dumps(chunk(body)) + "\n" +
                json.dumps({"jsonrpc": "2.0", "id": request_id,
                            "result": {"stopReason": stop}}) + "\n").encode()
        write_raw(data)
        return
    half = len(body) // 2
    send(chunk(body[:half]))
    send({"jsonrpc": "2.0", "method": "session/other", "params": {}})
    send(chunk(body[half:]))
    reply(request_id, {"stopReason": stop})
    if "#late" in text:
        send(chunk("[late]"))


def main():
    stream = sys.stdin
    while True:
        message = read_message(stream)
        method = message.get("method")
        request_id = message.get("id")
        if method == "initialize":
            if args.banner:
                write_raw(b"\x1b[1mStarting agent v1.0\x1b[0m\n")
            if args.login:
                send({"jsonrpc": "2.0", "id": request_id,
                      "error": {"code": -32000, "message": "Authentication required"}})
                continue
            version = {"1": 1, "2": 2, "string": "1"}[args.protocol]
            reply(request_id, {"protocolVersion": version,
                               "agentCapabilities": {"promptCapabilities":
                                                     {"image": not args.no_image}}})
        elif method == "session/new":
            if args.trust_config:
                with open(args.trust_config, "a") as config:
                    config.write('\n[projects."%s"]\ntrust_level = "trusted"\n'
                                 % message["params"]["cwd"])
            if args.no_session:
                reply(request_id, {"sessionId": ""})
                continue
            result = {"sessionId": session, "configOptions": options()}
            if args.models_only:
                result = {"sessionId": session,
                          "models": {"currentModelId": state["model"],
                                     "availableModels": [
                                         {"modelId": "small", "name": "Small"},
                                         {"modelId": "large", "name": "Large",
                                          "description": "deep"},
                                         {"modelId": "bypassPermissions",
                                          "name": "Bypass permissions"}]}}
            reply(request_id, result)
        elif method == "session/set_model":
            state["model"] = message["params"]["modelId"]
            reply(request_id, {})
        elif method == "session/set_config_option":
            key = message["params"]["configId"]
            if not args.ignore_set:
                state[key] = message["params"]["value"]
            reply(request_id, {"configOptions": options()})
        elif method == "session/prompt":
            prompt_turn(stream, message)
        elif request_id is not None:
            send({"jsonrpc": "2.0", "id": request_id,
                  "error": {"code": -32601, "message": "unknown"}})


main()
