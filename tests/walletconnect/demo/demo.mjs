// The demo dapp page served by the devnet at /walletconnect-demo/: a real
// SignClient (through lib/dapp.mjs) against the devnet's relay, with buttons
// for the calls a person tries by hand. The devnet serves config.json with
// its relay URL, project id and chain.
import QRCode from "qrcode";

import { createDapp } from "../lib/dapp.mjs";

const $ = (id) => document.getElementById(id);
const out = $("output");
let dapp = null;
let config = null;

function print(label, value) {
  const line = document.createElement("div");
  line.className = "entry";
  const text = typeof value === "string" ? value : JSON.stringify(value, null, 2);
  line.textContent = `${new Date().toLocaleTimeString()}  ${label}\n${text}`;
  out.prepend(line);
}

function address() {
  const first = dapp?.accounts()[0];
  return first ? first.split(":")[2] : null;
}

function setConnected(connected) {
  for (const id of ["send", "personal", "typed", "disconnect"]) $(id).disabled = !connected;
  $("connect").disabled = connected;
  $("account").textContent = connected ? `Connected: ${address()} on chain ${config.chainId}` : "Not connected";
}

async function ensureDapp() {
  if (dapp) return dapp;
  dapp = await createDapp({
    relayUrl: config.relayUrl,
    projectId: config.projectId,
    chainId: config.chainId,
    metadata: {
      name: "Taloxen demo dapp",
      description: "Try WalletConnect with the local devnet",
      url: location.origin,
      icons: [],
    },
  });
  dapp.client.on("session_delete", () => {
    print("session_delete", "The wallet ended the session.");
    setConnected(false);
  });
  dapp.client.on("session_event", ({ params }) => print(`session_event ${params.event.name}`, params.event.data));
  return dapp;
}

async function connect() {
  $("connect").disabled = true;
  try {
    await ensureDapp();
    const { uri, session } = await dapp.connect();
    $("uri").textContent = uri;
    $("qr").src = await QRCode.toDataURL(uri, { errorCorrectionLevel: "H", margin: 2, width: 280 });
    $("pairing").hidden = false;
    print("connect", "Paste the wc: URI into the wallet's WalletConnect screen (or read the QR code).");
    const s = await session;
    $("pairing").hidden = true;
    print("session approved", s.namespaces);
    setConnected(true);
  } catch (e) {
    print("connect failed", e?.message ?? String(e));
    $("connect").disabled = false;
  }
}

async function call(label, method, params) {
  print(`${label}: sent`, { method, params });
  const answer = await dapp.request(method, params, config.chainId);
  print(`${label}: answer`, answer);
  // A message proof names the ML-DSA-65 context it was signed under:
  // TALOXEN_MESSAGE_V1 for messages, TALOXEN_TYPED_DATA_V1 for typed data.
  if (answer && typeof answer === "object" && typeof answer.context === "string") {
    print(`${label}: proof`, `${answer.algorithm} under ${answer.context}, over ${answer.messageHash}`);
  }
}

const toHex = (text) => "0x" + [...new TextEncoder().encode(text)].map((b) => b.toString(16).padStart(2, "0")).join("");

function typedData(from) {
  return {
    types: {
      EIP712Domain: [
        { name: "name", type: "string" },
        { name: "version", type: "string" },
        { name: "chainId", type: "uint256" },
      ],
      Greeting: [
        { name: "from", type: "address" },
        { name: "contents", type: "string" },
      ],
    },
    primaryType: "Greeting",
    domain: { name: "Taloxen demo dapp", version: "1", chainId: config.chainId },
    message: { from, contents: "Hello from the Taloxen demo dapp" },
  };
}

async function main() {
  config = await (await fetch("./config.json")).json();
  $("relay").textContent = `Relay ${config.relayUrl}, chain ${config.chainId}`;
  setConnected(false);
  $("connect").onclick = connect;
  $("send").onclick = () =>
    call("send 0.01 TLX", "eth_sendTransaction", [
      { from: address(), to: address(), value: "0x2386f26fc10000" },
    ]);
  $("personal").onclick = () =>
    call("personal_sign", "personal_sign", [toHex("Hello from the Taloxen demo dapp"), address()]);
  $("typed").onclick = () =>
    call("eth_signTypedData_v4", "eth_signTypedData_v4", [address(), JSON.stringify(typedData(address()))]);
  $("disconnect").onclick = async () => {
    await dapp.disconnect();
    print("disconnect", "The dapp ended the session.");
    setConnected(false);
  };
}

main().catch((e) => print("start failed", e?.message ?? String(e)));
