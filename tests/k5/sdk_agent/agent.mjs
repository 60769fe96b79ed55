// A local agent built on the official ACP library (@agentclientprotocol/sdk), for the k5 client
// tests: the same cases as fake_acp_agent.py, but every message is framed, checked and answered
// by the library. Options come as arguments because the client passes the agent only a listed
// set of environment variables.
//
//   --log FILE        every message received is appended to FILE as one JSON line
//   --sandbox-option  an option "sandbox" named "Model sandbox" of the category "mode", and a
//                     model option offering "full-access" among its models
//   --models-only     no configuration options: the models only in the session's "models",
//                     chosen with session/set_model
//
// A prompt's text drives the turn: it is answered as chunks of "reply: <text>" unless it holds
// "#error=N", which fails the turn with the JSON-RPC error code N, or "#internal", which fails
// it with "Internal error" and the cause in the error's data.
import * as acp from "@agentclientprotocol/sdk";
import { randomUUID } from "node:crypto";
import { appendFileSync } from "node:fs";
import { Readable, Writable } from "node:stream";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
    options: {
        log: { type: "string", default: "" },
        "sandbox-option": { type: "boolean", default: false },
        "models-only": { type: "boolean", default: false },
    },
});

const session = "S-" + randomUUID();
const state = { model: "small", thought_level: "low", mode: "read-only" };

const access = [
    { value: "read-only", name: "Read only" },
    { value: "full-access", name: "Full access" },
];

function options() {
    if (args["models-only"]) return [];
    if (args["sandbox-option"]) {
        return [
            { type: "select", id: "sandbox", name: "Model sandbox", category: "mode",
              currentValue: state.mode, options: access },
            { type: "select", id: "model", name: "Model", category: "model",
              currentValue: state.model,
              options: [
                  { value: "small", name: "Small" },
                  { value: "full-access", name: "Full access" },
              ] },
        ];
    }
    return [
        { type: "select", id: "model", name: "Model", category: "model", currentValue: state.model,
          options: [
              { group: "fast", name: "Fast", options: [{ value: "small", name: "Small" }] },
              { group: "deep", name: "Deep",
                options: [
                    { value: "large", name: "Large" },
                    { value: "Large-X", name: "Large X" },
                ] },
          ] },
        { type: "select", id: "thought_level", name: "Thinking", category: "thought_level",
          currentValue: state.thought_level,
          options: [{ value: "low", name: "Low" }, { value: "high", name: "High" }] },
        { type: "select", id: "mode", name: "Mode", category: "mode", currentValue: state.mode,
          options: access },
    ];
}

function log(message) {
    if (args.log) appendFileSync(args.log, JSON.stringify(message) + "\n");
}

// A request for another session is refused, as a real agent would.
function checkSession(params) {
    if (params?.sessionId !== session) {
        throw acp.RequestError.invalidParams({ sessionId: params?.sessionId });
    }
}

function textOf(prompt) {
    return prompt.filter((item) => item.type === "text").map((item) => item.text).join("");
}

async function say(client, text) {
    await client.notify(acp.methods.client.session.update, {
        sessionId: session,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
    });
}

const app = acp
    .agent({ name: "lumo-k5-sdk-test-agent" })
    .onRequest(acp.methods.agent.initialize, () => ({
        protocolVersion: acp.PROTOCOL_VERSION,
        agentCapabilities: { promptCapabilities: { image: true } },
    }))
    .onRequest(acp.methods.agent.session.new, () => {
        if (args["models-only"]) {
            return {
                sessionId: session,
                models: {
                    currentModelId: state.model,
                    availableModels: [
                        { modelId: "small", name: "Small" },
                        { modelId: "large", name: "Large", description: "deep" },
                        { modelId: "bypassPermissions", name: "Bypass permissions" },
                    ],
                },
            };
        }
        return { sessionId: session, configOptions: options() };
    })
    .onRequest(acp.methods.agent.session.setConfigOption, ({ params }) => {
        checkSession(params);
        state[params.configId] = params.value;
        return { configOptions: options() };
    })
    // Not among this library's methods any more, but agents still answer it.
    .onRequest("session/set_model", (params) => params, ({ params }) => {
        checkSession(params);
        state.model = params.modelId;
        return {};
    })
    .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
        checkSession(params);
        const text = textOf(params.prompt);
        // As codex-acp fails a turn: "Internal error", the cause in the error's data.
        if (text.includes("#internal")) {
            throw acp.RequestError.internalError({
                message: "stream disconnected before completion: error sending request for " +
                    "url (https://api.example.invalid/v1/responses)",
            });
        }
        const failure = /#error=(-?\d+)/.exec(text);
        if (failure) {
            const code = Number(failure[1]);
            const reason = code === -32000 ? "Authentication required"
                                           : "stream disconnected before completion";
            throw new acp.RequestError(code, reason);
        }
        const body = "reply: " + text;
        const half = Math.floor(body.length / 2);
        await say(client, body.slice(0, half));
        await say(client, body.slice(half));
        return { stopReason: "end_turn" };
    });

// Every message as the library read it, logged before it is handled.
const input = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
const logged = input.readable.pipeThrough(
    new TransformStream({
        transform(message, controller) {
            log(message);
            controller.enqueue(message);
        },
    }),
);
const connection = app.connect({ readable: logged, writable: input.writable });
await connection.closed;
process.exit(0);
