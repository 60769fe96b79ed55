// An MCP client built on the official library (@modelcontextprotocol/sdk), for the stdio bridge
// tests: it starts `<program> --mcp` through the library's stdio transport, calls one tool and
// reports, one JSON line each on standard output, what it saw.
//
//   node client.mjs PROGRAM TOOL ARGUMENTS_JSON
//
// Events: {"event":"calling"} once the call is sent; then either {"event":"answered",
// "result":...} or, after the line "abort" on standard input (the call is aborted, so the
// library sends notifications/cancelled), {"event":"aborted","error":...}; last
// {"event":"closed","closeMs":...,"errors":[...]} after the library closed the transport
// (standard input closed, SIGTERM 2 s later), with every error the library reported meanwhile
// (a late answer to the cancelled call would be one).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { createInterface } from "node:readline";

const [program, tool, argumentsJson] = process.argv.slice(2);
const say = (event) => process.stdout.write(JSON.stringify(event) + "\n");

const errors = [];
const transport = new StdioClientTransport({
    command: program,
    args: ["--mcp"],
    env: { ...process.env },
    stderr: "inherit",
});
const client = new Client({ name: "lumo-k5-sdk-test-client", version: "1.0.0" });
client.onerror = (error) => errors.push(String(error?.message ?? error));
await client.connect(transport);

const abort = new AbortController();
const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
    if (line.trim() === "abort") abort.abort("the user cancelled");
});

const calling = client.callTool(
    { name: tool, arguments: JSON.parse(argumentsJson) },
    undefined,
    { signal: abort.signal, timeout: 600000 },
);
say({ event: "calling" });
try {
    say({ event: "answered", result: await calling });
} catch (error) {
    say({ event: "aborted", error: String(error?.message ?? error) });
}
const started = Date.now();
await client.close();
say({ event: "closed", closeMs: Date.now() - started, errors });
lines.close();
process.exit(0);
