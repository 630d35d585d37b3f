// A bare relay client for the relay's own tests: one WebSocket speaking the
// relay JSON-RPC by hand (no SDK), with the Ed25519 auth token the SDK sends.
import { generateKeyPairSync, sign } from "node:crypto";
import WebSocket from "ws";

const BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

function base58(bytes) {
  let n = BigInt("0x" + (Buffer.from(bytes).toString("hex") || "0"));
  let out = "";
  while (n > 0n) {
    out = BASE58[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = "1" + out;
  }
  return out;
}

const b64url = (data) => Buffer.from(data).toString("base64url");

// A relay auth token as the SDK makes it: EdDSA over "header.payload", the
// issuer a did:key of the signing key.
export function makeAuthToken({ audience = "ws://127.0.0.1", ttlSeconds = 3600, tamper = false, omit = [] } = {}) {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const iss = "did:key:z" + base58(Buffer.concat([Buffer.from([0xed, 0x01]), raw]));
  const now = Math.floor(Date.now() / 1000);
  const header = b64url(JSON.stringify({ alg: "EdDSA", typ: "JWT" }));
  const claims = { iss, sub: "taloxen-test", aud: audience, iat: now, exp: now + ttlSeconds };
  for (const name of omit) delete claims[name];
  const payload = b64url(JSON.stringify(claims));
  const signature = sign(null, Buffer.from(`${header}.${payload}`), privateKey);
  if (tamper) signature[0] ^= 1;
  return { token: `${header}.${payload}.${b64url(signature)}`, clientId: iss };
}

export function relayUrlFor(relayUrl, { projectId = "taloxen-devnet", token } = {}) {
  const params = new URLSearchParams();
  if (projectId !== null) params.set("projectId", projectId);
  if (token !== null) params.set("auth", token ?? makeAuthToken().token);
  return `${relayUrl}/?${params}`;
}

// Opens a socket; resolves with a client, or rejects with the handshake's
// HTTP status ({ status }) when the relay refuses it.
export function openRaw(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const frames = [];
    const waiters = new Set();
    let nextId = 1;
    ws.on("unexpected-response", (_req, res) => {
      reject(Object.assign(new Error(`handshake refused: ${res.statusCode}`), { status: res.statusCode }));
      ws.terminate();
    });
    ws.on("error", (e) => reject(e));
    ws.on("message", (data, isBinary) => {
      const text = isBinary ? Buffer.from(data).toString() : data.toString();
      const frame = JSON.parse(text);
      frames.push(frame);
      for (const w of [...waiters]) w(frame);
    });
    const closed = new Promise((r) => ws.on("close", (code, reason) => r({ code, reason: reason.toString() })));
    const pinged = new Promise((r) => ws.once("ping", r)); // WebSocket pings (ws answers them)
    ws.on("open", () => {
      const client = {
        ws,
        frames,
        closed,
        pinged,
        sendText: (text) => ws.send(text),
        // Waits for the first frame (already received or not) matching predicate.
        waitFrame(predicate, timeoutMs = 10000) {
          const past = frames.find(predicate);
          if (past) return Promise.resolve(past);
          return new Promise((res, rej) => {
            const timer = setTimeout(() => {
              waiters.delete(w);
              rej(new Error("no matching frame"));
            }, timeoutMs);
            const w = (f) => {
              if (!predicate(f)) return;
              clearTimeout(timer);
              waiters.delete(w);
              res(f);
            };
            waiters.add(w);
          });
        },
        // Sends a request and resolves with its answer frame.
        call(method, params) {
          const id = nextId++;
          ws.send(JSON.stringify({ id, jsonrpc: "2.0", method, params }));
          return client.waitFrame((f) => f.id === id && !f.method);
        },
        deliveries: (topic) => frames.filter((f) => f.method === "irn_subscription" && f.params.data.topic === topic),
        ack: (delivery) => ws.send(JSON.stringify({ id: delivery.id, jsonrpc: "2.0", result: true })),
        close: () => {
          ws.close();
          return closed;
        },
      };
      resolve(client);
    });
  });
}
