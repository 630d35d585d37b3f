// The devnet's WalletConnect relay against the unmodified SDKs: a dapp
// (@walletconnect/sign-client) and a wallet (@reown/walletkit, in Node as a
// test double of the wallet window, see lib/node_wallet.mjs) pair, settle a
// session, exchange requests and disconnect through it; messages for a peer
// that is offline wait for it; bad input gets errors and the relay serves on.
//   TALOXEN_DEVNET_BIN=build/devnet/taloxen-devnet node --test relay.test.mjs
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { createDapp } from "./lib/dapp.mjs";
import { startDevnet } from "./lib/devnet.mjs";
import { createNodeWallet } from "./lib/node_wallet.mjs";
import { refuseNonLoopbackFetch } from "./lib/offline.mjs";
import { makeAuthToken, openRaw, relayUrlFor } from "./lib/raw_relay.mjs";

const PROJECT_ID = "taloxen-devnet-test";
const CHAIN_ID = 84137;
const refused = refuseNonLoopbackFetch();

let devnet;
let relayUrl;

const topic = () => randomBytes(32).toString("hex");
const message = (n = 64) => randomBytes(n).toString("base64");

// Opened first and left idle: the relay must ping it (the SDK in Node drops
// a connection that heard nothing for 35 s). Checked near the end.
let idle;

before(async () => {
  devnet = await startDevnet(["--chain-id", String(CHAIN_ID)]);
  relayUrl = devnet.ready.walletConnectRelayUrl;
  idle = await openRaw(relayUrlFor(relayUrl));
  assert.match(relayUrl, /^ws:\/\/127\.0\.0\.1:\d+$/);
});

after(() => devnet?.stop());

describe("a dapp and a wallet through the relay", () => {
  test("pair, approve, request and answer, refuse, event, disconnect", async (t) => {
    const answers = {
      eth_chainId: () => `0x${CHAIN_ID.toString(16)}`,
      personal_sign: (params) => `0x${Buffer.from(String(params[0])).toString("hex")}`,
      eth_sendTransaction: () => {
        throw { code: 4001, message: "User rejected the request." };
      },
    };
    const wallet = await createNodeWallet({
      relayUrl,
      projectId: PROJECT_ID,
      chainId: CHAIN_ID,
      answer: async (method, params) => answers[method](params),
    });
    const dapp = await createDapp({ relayUrl, projectId: PROJECT_ID, chainId: CHAIN_ID });
    t.after(async () => {
      await dapp.close();
      await wallet.close();
    });

    const { uri, session } = await dapp.connect();
    assert.match(uri, /^wc:[0-9a-f]+@2\?/);
    await wallet.pair(uri);
    const settled = await session;
    assert.deepEqual(dapp.accounts(), [`eip155:${CHAIN_ID}:0x00000000000000000000000000000000000000a1`]);
    assert.equal(wallet.sessions().length, 1);
    assert.equal(wallet.sessions()[0].topic, settled.topic);

    assert.deepEqual(await dapp.request("eth_chainId", []), { result: "0x148a9" });
    assert.deepEqual(await dapp.request("personal_sign", ["hello", "0xa1"]), {
      result: `0x${Buffer.from("hello").toString("hex")}`,
    });
    assert.deepEqual(await dapp.request("eth_sendTransaction", [{ to: "0xa1" }]), {
      error: { code: 4001, message: "User rejected the request." },
    });

    await wallet.emit(settled.topic, "accountsChanged", ["0x00000000000000000000000000000000000000b2"]);
    const changed = await dapp.waitForEvent("session_event");
    assert.equal(changed.params.event.name, "accountsChanged");
    assert.deepEqual(changed.params.event.data, ["0x00000000000000000000000000000000000000b2"]);

    await dapp.disconnect();
    const deleted = await wallet.waitForEvent("session_delete");
    assert.equal(deleted.topic, settled.topic);
    assert.equal(wallet.sessions().length, 0);
  });

  test("a request sent while the wallet is offline reaches it when it comes back", async (t) => {
    const wallet = await createNodeWallet({
      relayUrl,
      projectId: PROJECT_ID,
      chainId: CHAIN_ID,
      answer: async (method, params) => `answered ${method} ${params[0]}`,
    });
    const dapp = await createDapp({ relayUrl, projectId: PROJECT_ID, chainId: CHAIN_ID });
    t.after(async () => {
      await dapp.close();
      await wallet.close();
    });
    const { uri, session } = await dapp.connect();
    await wallet.pair(uri);
    await session;

    await wallet.goOffline();
    const pending = dapp.request("personal_sign", ["while offline", "0xa1"]);
    // The relay holds the request while nobody listens to the session topic.
    await wallet.goOnline();
    assert.deepEqual(await pending, { result: "answered personal_sign while offline" });
    // The wallet saw the request once, not again after resubscribing.
    assert.equal(wallet.events.filter((e) => e.name === "session_request").length, 1);

    // The other direction: the wallet disconnects while the dapp is offline.
    await dapp.client.core.relayer.transportClose();
    await wallet.disconnect(wallet.sessions()[0].topic);
    await dapp.client.core.relayer.transportOpen();
    const deleted = await dapp.waitForEvent("session_delete");
    assert.ok(deleted.topic);
  });

  test("nothing but the relay was reached", () => {
    // WalletKit announces itself to a telemetry endpoint whatever the
    // settings say; that one attempt is refused on this machine (see README).
    const others = refused.filter((url) => !url.startsWith("https://pulse.walletconnect.org/"));
    assert.deepEqual(others, []);
  });
});

describe("the relay protocol by hand", () => {
  test("a message published with no subscriber waits for one, once", async () => {
    const t1 = topic();
    const publisher = await openRaw(relayUrlFor(relayUrl));
    const text = message();
    const answer = await publisher.call("irn_publish", { topic: t1, message: text, ttl: 300, tag: 1100 });
    assert.deepEqual(answer.result, true);
    // The same text again (a retry) is the same message.
    assert.deepEqual((await publisher.call("irn_publish", { topic: t1, message: text, ttl: 300 })).result, true);

    const reader = await openRaw(relayUrlFor(relayUrl));
    const sub = await reader.call("irn_subscribe", { topic: t1 });
    assert.match(sub.result, /^[0-9a-f]{64}$/);
    const delivery = await reader.waitFrame((f) => f.method === "irn_subscription");
    assert.equal(delivery.params.id, sub.result);
    assert.equal(delivery.params.data.topic, t1);
    assert.equal(delivery.params.data.message, text);
    assert.equal(delivery.params.data.attestation, "");
    assert.equal(delivery.params.data.tag, 1100);
    assert.equal(typeof delivery.params.data.publishedAt, "number");
    reader.ack(delivery);
    await reader.call("irn_subscribe", { topic: t1 }); // the acknowledgement has been read

    // Acknowledged: a new subscriber (another client) finds nothing, and a
    // repeat of the same text is not delivered again.
    await publisher.call("irn_publish", { topic: t1, message: text, ttl: 300 });
    const late = await openRaw(relayUrlFor(relayUrl));
    await late.call("irn_batchSubscribe", { topics: [t1] });
    const fetched = await late.call("irn_batchFetchMessages", { topics: [t1] });
    assert.deepEqual(fetched.result, { messages: [], hasMore: false });
    assert.equal(reader.deliveries(t1).length, 1);

    // The publisher is not sent its own message.
    assert.equal(publisher.deliveries(t1).length, 0);
    await Promise.all([publisher.close(), reader.close(), late.close()]);
  });

  test("an unacknowledged delivery goes out again on the next subscription", async () => {
    const t1 = topic();
    const { token } = makeAuthToken();
    const first = await openRaw(relayUrlFor(relayUrl, { token }));
    await first.call("irn_subscribe", { topic: t1 });
    const publisher = await openRaw(relayUrlFor(relayUrl));
    await publisher.call("irn_publish", { topic: t1, message: "m1", ttl: 300 });
    await first.waitFrame((f) => f.method === "irn_subscription");
    await first.close(); // never acknowledged

    const again = await openRaw(relayUrlFor(relayUrl, { token })); // same client, new socket
    await again.call("irn_subscribe", { topic: t1 });
    const redelivered = await again.waitFrame((f) => f.method === "irn_subscription");
    assert.equal(redelivered.params.data.message, "m1");
    // batchFetchMessages hands over what is waiting too, to a subscriber only.
    await publisher.call("irn_publish", { topic: t1, message: "m2", ttl: 300 });
    const other = await openRaw(relayUrlFor(relayUrl));
    const stranger = await other.call("irn_batchFetchMessages", { topics: [t1] });
    assert.deepEqual(stranger.result, { messages: [], hasMore: false }, "a connection that did not subscribe takes nothing");
    await other.call("irn_subscribe", { topic: t1 });
    const fetched = await other.call("irn_batchFetchMessages", { topics: [t1] });
    // Neither was acknowledged, so both are still waiting.
    assert.deepEqual(fetched.result.messages.map((m) => m.message).sort(), ["m1", "m2"]);
    await Promise.all([publisher.close(), again.close(), other.close()]);
  });

  test("the session shortcuts publish on the pairing and session topics", async () => {
    const pairing = topic();
    const sessionTopic = topic();
    const wallet = await openRaw(relayUrlFor(relayUrl));
    const dapp = await openRaw(relayUrlFor(relayUrl));
    await dapp.call("irn_subscribe", { topic: pairing });
    assert.equal((await wallet.call("wc_proposeSession", { pairingTopic: pairing, sessionProposal: "p", ttl: 300 })).result, true);
    assert.equal((await dapp.waitFrame((f) => f.method === "irn_subscription")).params.data.message, "p");
    const approve = await wallet.call("wc_approveSession", {
      pairingTopic: pairing,
      sessionTopic,
      sessionProposalResponse: "r",
      sessionSettlementRequest: "s",
      ttl: 300,
    });
    assert.equal(approve.result, true);
    await dapp.waitFrame((f) => f.method === "irn_subscription" && f.params.data.message === "r");
    await dapp.call("irn_subscribe", { topic: sessionTopic });
    const settle = await dapp.waitFrame((f) => f.method === "irn_subscription" && f.params.data.topic === sessionTopic);
    assert.equal(settle.params.data.message, "s");
    // Unsubscribed topics get no more deliveries.
    assert.equal((await dapp.call("irn_batchUnsubscribe", { subscriptions: [{ topic: sessionTopic, id: "x" }] })).result, true);
    await wallet.call("irn_publish", { topic: sessionTopic, message: "after", ttl: 300 });
    await dapp.call("irn_unsubscribe", { topic: pairing, id: "y" });
    assert.equal(dapp.deliveries(sessionTopic).length, 1);
    await Promise.all([wallet.close(), dapp.close()]);
  });

  test("malformed and refused requests get errors and the relay serves on", async () => {
    const c = await openRaw(relayUrlFor(relayUrl));
    const t1 = topic();
    const cases = [
      ["not json", "{", -32700],
      ["an array", "[1,2]", -32600],
      ["a number id of the wrong kind", '{"id":{},"method":"irn_publish"}', -32600],
      ["a method that is not text", '{"id":7,"jsonrpc":"2.0","method":5}', -32600],
      ["an unknown method", '{"id":8,"jsonrpc":"2.0","method":"irn_nope","params":{}}', -32601],
      ["params that are not an object", '{"id":9,"jsonrpc":"2.0","method":"irn_publish","params":[1]}', -32602],
      ["a publish without a message", `{"id":10,"jsonrpc":"2.0","method":"irn_publish","params":{"topic":"${t1}"}}`, -32602],
      ["a topic with spaces", '{"id":11,"jsonrpc":"2.0","method":"irn_subscribe","params":{"topic":"a b"}}', -32602],
      ["a negative ttl", `{"id":12,"jsonrpc":"2.0","method":"irn_publish","params":{"topic":"${t1}","message":"m","ttl":-5}}`, -32602],
      ["a fractional ttl", `{"id":13,"jsonrpc":"2.0","method":"irn_publish","params":{"topic":"${t1}","message":"m","ttl":1.5}}`, -32602],
      ["nesting too deep", "[".repeat(5000), -32700],
      [
        "a message over the size cap",
        JSON.stringify({ id: 14, jsonrpc: "2.0", method: "irn_publish", params: { topic: t1, message: "x".repeat(300 * 1024), ttl: 300 } }),
        -32602,
      ],
      [
        "a batch over the cap",
        JSON.stringify({ id: 15, jsonrpc: "2.0", method: "irn_batchSubscribe", params: { topics: Array.from({ length: 501 }, topic) } }),
        -32000,
      ],
    ];
    for (const [name, text, code] of cases) {
      const before = c.frames.length;
      c.sendText(text);
      const answer = await c.waitFrame((f) => c.frames.indexOf(f) >= before && f.error);
      assert.equal(answer.error.code, code, name);
      assert.equal(typeof answer.error.message, "string", name);
    }
    // Still serving on the same socket.
    assert.equal((await c.call("irn_subscribe", { topic: t1 })).result.length, 64);

    // A frame over the frame limit closes that socket with 1009 (or, when the
    // close lands while the peer is still sending, as an abnormal close 1006);
    // other sockets go on.
    const big = await openRaw(relayUrlFor(relayUrl));
    big.sendText("x".repeat(2 * 1024 * 1024));
    assert.ok([1009, 1006].includes((await big.closed).code));
    assert.equal((await c.call("irn_publish", { topic: t1 + "00", message: "still here", ttl: 60 })).result, true);
    await c.close();
  });

  test("a topic's mailbox is capped", async () => {
    const c = await openRaw(relayUrlFor(relayUrl));
    const t1 = topic();
    for (let i = 0; i < 128; i++) {
      assert.equal((await c.call("irn_publish", { topic: t1, message: `m${i}`, ttl: 60 })).result, true);
    }
    const full = await c.call("irn_publish", { topic: t1, message: "one more", ttl: 60 });
    assert.equal(full.error.code, -32000);
    // A reader empties it and publishing works again.
    const reader = await openRaw(relayUrlFor(relayUrl));
    await reader.call("irn_subscribe", { topic: t1 });
    await reader.waitFrame(() => reader.deliveries(t1).length === 128);
    for (const d of reader.deliveries(t1)) reader.ack(d);
    await reader.call("irn_subscribe", { topic: t1 }); // the acknowledgements have been read
    assert.equal((await c.call("irn_publish", { topic: t1, message: "one more", ttl: 60 })).result, true);
    await reader.waitFrame(() => reader.deliveries(t1).length === 129);
    await Promise.all([c.close(), reader.close()]);
  });

  test("the handshake needs a project id and a valid auth token", async () => {
    const cases = [
      ["no project id", relayUrlFor(relayUrl, { projectId: null }), 401],
      ["an empty project id", relayUrlFor(relayUrl, { projectId: "" }), 401],
      ["no auth token", relayUrlFor(relayUrl, { token: null }), 401],
      ["a token whose signature does not verify", relayUrlFor(relayUrl, { token: makeAuthToken({ tamper: true }).token }), 401],
      ["an expired token", relayUrlFor(relayUrl, { token: makeAuthToken({ ttlSeconds: -10 }).token }), 401],
      ["a token that is not a JWT", relayUrlFor(relayUrl, { token: "abc" }), 401],
      ["a token without an expiry", relayUrlFor(relayUrl, { token: makeAuthToken({ omit: ["exp"] }).token }), 401],
      ["a token without an audience", relayUrlFor(relayUrl, { token: makeAuthToken({ omit: ["aud"] }).token }), 401],
      ["a token for another relay", relayUrlFor(relayUrl, { token: makeAuthToken({ audience: "wss://relay.elsewhere.example" }).token }), 401],
      ["a token for another port", relayUrlFor(relayUrl, { token: makeAuthToken({ audience: "ws://127.0.0.1:1" }).token }), 401],
    ];
    for (const [name, url, status] of cases) {
      await assert.rejects(openRaw(url), (e) => e.status === status, name);
    }
  });

  test("an idle connection is pinged", async () => {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("no ping within 30 s")), 30000);
    });
    await Promise.race([idle.pinged, limit]).finally(() => clearTimeout(timer));
    await idle.close();
  });

  // Last: it drops every open connection.
  test("an injected fault takes the relay down and back up", async () => {
    const rpc = (method, params) =>
      fetch(devnet.ready.rpcUrl, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
      }).then((r) => r.json());
    const open = await openRaw(relayUrlFor(relayUrl));
    assert.equal((await rpc("devnet_failService", ["walletConnectRelay", 60000])).result, true);
    assert.equal((await open.closed).code, 1006, "dropped without a closing handshake");
    await assert.rejects(openRaw(relayUrlFor(relayUrl)), (e) => e.status === 503);
    assert.equal((await rpc("devnet_stallService", ["walletConnectRelay", 1000])).error.code, -32602);
    assert.equal((await rpc("devnet_clearFaults", [])).result, true);
    const again = await openRaw(relayUrlFor(relayUrl));
    assert.match((await again.call("irn_subscribe", { topic: topic() })).result, /^[0-9a-f]{64}$/);
    await again.close();
  });
});
