// Keeps a Node test process on this machine: fetch() to anything but
// loopback fails at once (no DNS look-up, no time-out) and is recorded.
// The WalletConnect SDKs reach for web services of their own (telemetry,
// attestation); see README.md for the settings that keep them quiet.
export function refuseNonLoopbackFetch() {
  const refused = [];
  const realFetch = globalThis.fetch;
  globalThis.fetch = async (input, init) => {
    const url = typeof input === "string" ? input : input?.url ?? String(input);
    const host = new URL(url).hostname;
    if (host === "127.0.0.1" || host === "localhost" || host === "[::1]") return realFetch(input, init);
    refused.push(url);
    throw new TypeError(`fetch refused off this machine: ${url}`);
  };
  return refused;
}
