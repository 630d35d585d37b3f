// A real WalletConnect v2 dapp (@walletconnect/sign-client) for tests, run
// against a given relay (the devnet's) with any non-empty project id.
//
//   import { createDapp } from "../walletconnect/lib/dapp.mjs";
//   const dapp = await createDapp({ relayUrl, projectId: "taloxen-devnet", chainId: 84137 });
//   const { uri, session } = await dapp.connect();      // uri: "wc:…@2?…"; hand it to the wallet
//   const s = await session;                            // resolves once the wallet approves
//   dapp.accounts()                                     // ["eip155:84137:0x…", …]
//   const answer = await dapp.request("personal_sign", [msg, address]);
//   // answer: { result } or { error: { code, message } } (a rejection is { error: { code: 4001 … } })
//   await dapp.waitForEvent("session_event", (e) => e.params.event.name === "accountsChanged");
//   await dapp.waitForEvent("session_delete");          // the wallet disconnected
//   await dapp.disconnect();                            // the dapp ends the session
//   await dapp.close();                                 // closes the socket and the timers
//   dapp.switchOffOwnChecks();                          // requests skip the SDK's own checks
//
// Events recorded (dapp.events, in arrival order, each { name, ...payload }):
// session_event, session_update, session_delete, session_expire, session_ping.
// waitForEvent(name, predicate?, timeoutMs?) also matches events recorded before the call.
//
// Offline settings (see README.md): telemetry off, storage in memory (or the
// `storage` given), and a storage prefix of its own so that several clients
// can live in one process. In a browser the attestation look-up of the
// attestation service is switched off (`attestation: false`, the default).
import { SignClient } from "@walletconnect/sign-client";

import { createEventLog } from "./event_log.mjs";

export const DEFAULT_METHODS = [
  "eth_sendTransaction",
  "personal_sign",
  "eth_signTypedData_v4",
  "eth_accounts",
  "eth_chainId",
];
export const DEFAULT_EVENTS = ["chainChanged", "accountsChanged"];
export const USER_DISCONNECTED = { code: 6000, message: "User disconnected." };

// The key-value storage the SDK asks for, kept in memory. Values are cloned
// on the way in and out, as a real store (which keeps JSON text) would.
export class MemoryStorage {
  constructor() {
    this.map = new Map();
  }
  async getKeys() {
    return [...this.map.keys()];
  }
  async getEntries() {
    return [...this.map.entries()].map(([k, v]) => [k, structuredClone(v)]);
  }
  async getItem(key) {
    return this.map.has(key) ? structuredClone(this.map.get(key)) : undefined;
  }
  async setItem(key, value) {
    this.map.set(key, structuredClone(value));
  }
  async removeItem(key) {
    this.map.delete(key);
  }
}

let instances = 0;

export async function createDapp({
  relayUrl,
  projectId,
  chainId = 84137,
  metadata = {
    name: "Taloxen test dapp",
    description: "A WalletConnect dapp used by Taloxen's tests",
    url: "http://127.0.0.1",
    icons: [],
  },
  storage = new MemoryStorage(),
  logger = "error",
  attestation = false,
} = {}) {
  if (!relayUrl) throw new Error("createDapp needs relayUrl");
  if (!projectId) throw new Error("createDapp needs a project id");
  instances += 1;
  const client = await SignClient.init({
    projectId,
    relayUrl,
    metadata,
    storage,
    logger,
    telemetryEnabled: false,
    customStoragePrefix: `taloxen-dapp-${instances}-${Date.now()}-${Math.random().toString(16).slice(2)}`,
  });
  // The attestation service is a web page loaded in a hidden frame; the
  // devnet has none, so a browser dapp would wait 5 s for nothing.
  if (!attestation) client.core.verify.register = async () => "";

  const log = createEventLog("dapp: ");
  for (const name of ["session_event", "session_update", "session_delete", "session_expire", "session_ping"]) {
    client.on(name, (payload) => log.record(name, payload));
  }
  client.on("session_delete", ({ topic }) => {
    if (session?.topic === topic) session = null;
  });

  let session = null;
  const defaultChain = `eip155:${chainId}`;

  const dapp = {
    client,
    events: log.events,
    waitForEvent: log.waitFor,
    get session() {
      return session;
    },
    accounts() {
      return session ? session.namespaces.eip155?.accounts ?? [] : [];
    },
    async connect({
      chains = [defaultChain],
      methods = DEFAULT_METHODS,
      events: eventNames = DEFAULT_EVENTS,
      requiredNamespaces,
    } = {}) {
      const { uri, approval } = await client.connect({
        ...(requiredNamespaces ? { requiredNamespaces } : {}),
        optionalNamespaces: { eip155: { chains, methods, events: eventNames } },
      });
      const settled = approval().then((s) => {
        session = s;
        return s;
      });
      settled.catch(() => {});
      return { uri, session: settled };
    },
    async request(method, params = [], requestChainId = chainId) {
      if (!session) throw new Error("no session: connect first");
      const chain =
        typeof requestChainId === "string" ? requestChainId : `eip155:${requestChainId}`;
      try {
        const result = await client.request({
          topic: session.topic,
          chainId: chain,
          request: { method, params },
        });
        return { result };
      } catch (e) {
        if (e && typeof e === "object" && "code" in e) {
          return { error: { code: e.code, message: e.message } };
        }
        return { error: { code: undefined, message: e?.message ?? String(e) } };
      }
    },
    // A dapp that does not hold itself to its session: its client's own
    // checks (chain, method, expiry) are switched off, so whatever it asks
    // reaches the wallet, which must refuse what was not approved.
    switchOffOwnChecks() {
      client.engine.isValidRequest = async () => {};
    },
    async disconnect(reason = USER_DISCONNECTED) {
      if (!session) return;
      const topic = session.topic;
      session = null;
      await client.disconnect({ topic, reason });
    },
    async close() {
      client.core.heartbeat.stop();
      await client.core.relayer.transportClose().catch(() => {});
    },
  };
  return dapp;
}
