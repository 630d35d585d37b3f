// A wallet built on @reown/walletkit running in Node: a test double of the
// wallet window, used ONLY by the relay's own test (relay.test.mjs) so that
// the devnet's relay is proven against the unmodified wallet SDK without a
// window. It approves every proposal for the given accounts and answers each
// session request with `answer(method, params)` (a value, or a thrown
// { code, message } that goes back as the error). The real wallet is the page.
import { Core } from "@walletconnect/core";
import { WalletKit } from "@reown/walletkit";

import { createEventLog } from "./event_log.mjs";
import { MemoryStorage, DEFAULT_EVENTS, DEFAULT_METHODS, USER_DISCONNECTED } from "./dapp.mjs";

let instances = 0;

export async function createNodeWallet({
  relayUrl,
  projectId,
  chainId = 84137,
  address = "0x00000000000000000000000000000000000000a1",
  answer = async () => null,
  logger = "error",
}) {
  instances += 1;
  const core = new Core({
    projectId,
    relayUrl,
    storage: new MemoryStorage(),
    logger,
    telemetryEnabled: false,
    customStoragePrefix: `taloxen-node-wallet-${instances}-${Date.now()}`,
  });
  const kit = await WalletKit.init({
    core,
    metadata: {
      name: "Taloxen Wallet (Node test double)",
      description: "Answers for the relay test",
      url: "http://127.0.0.1",
      icons: [],
    },
  });

  const log = createEventLog("wallet: ");
  const record = log.record;

  kit.on("session_proposal", async (proposal) => {
    record("session_proposal", proposal);
    const chain = `eip155:${chainId}`;
    try {
      await kit.approveSession({
        id: proposal.id,
        namespaces: {
          eip155: {
            chains: [chain],
            accounts: [`${chain}:${address}`],
            methods: DEFAULT_METHODS,
            events: DEFAULT_EVENTS,
          },
        },
      });
      record("approved", { id: proposal.id });
    } catch (e) {
      record("approve_failed", { id: proposal.id, message: e?.message });
    }
  });
  kit.on("session_request", async ({ id, topic, params }) => {
    record("session_request", { id, topic, params });
    let response;
    try {
      response = { id, jsonrpc: "2.0", result: await answer(params.request.method, params.request.params) };
    } catch (e) {
      response = { id, jsonrpc: "2.0", error: { code: e?.code ?? 5000, message: e?.message ?? "refused" } };
    }
    await kit.respondSessionRequest({ topic, response });
  });
  kit.on("session_delete", (payload) => record("session_delete", payload));

  return {
    kit,
    events: log.events,
    pair: (uri) => kit.pair({ uri }),
    sessions: () => Object.values(kit.getActiveSessions()),
    waitForEvent: log.waitFor,
    emit: (topic, name, data) =>
      kit.emitSessionEvent({ topic, event: { name, data }, chainId: `eip155:${chainId}` }),
    disconnect: (topic) => kit.disconnectSession({ topic, reason: USER_DISCONNECTED }),
    // The socket goes away (the wallet is offline) and comes back; on coming
    // back the SDK subscribes to its topics again.
    goOffline: () => kit.core.relayer.transportClose(),
    goOnline: () => kit.core.relayer.transportOpen(),
    async close() {
      kit.core.heartbeat.stop();
      await kit.core.relayer.transportClose().catch(() => {});
    },
  };
}
