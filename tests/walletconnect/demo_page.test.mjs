// The demo dapp page the devnet serves, in a real browser (WebKitGTK's
// MiniBrowser driven through WebKitWebDriver under Xvfb): it shows a wc: URI
// and its QR code, pairs with a wallet, and prints the wallet's answers to
// its buttons. The wallet is the Node WalletKit test double (the relay test's
// boundary); the page's own journeys with the real wallet live with the page.
//   TALOXEN_DEVNET_BIN=… node --test demo_page.test.mjs   (inside xvfb-run)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";

import { Session, waitFor } from "../e2e/lib/webdriver.mjs";
import { createNodeWallet } from "./lib/node_wallet.mjs";
import { refuseNonLoopbackFetch } from "./lib/offline.mjs";
import { startDevnet } from "./lib/devnet.mjs";

const MINIBROWSER =
  process.env.TALOXEN_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
refuseNonLoopbackFetch();

let devnet;
let driver;
let browser;
let wallet;

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

before(async () => {
  devnet = await startDevnet(["--chain-id", "84137"]);
  const port = await freePort();
  driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { stdio: "ignore" });
  const artifacts = new URL("./artifacts/", import.meta.url).pathname;
  mkdirSync(artifacts, { recursive: true });
  browser = await Session.start(`http://127.0.0.1:${port}`, MINIBROWSER, artifacts, []);
});

after(async () => {
  await wallet?.close();
  await browser?.end().catch(() => {});
  driver?.kill("SIGTERM");
  devnet?.stop();
});

const text = (css) => browser.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? "";`);
const click = (css) => browser.run(`document.querySelector(${JSON.stringify(css)}).click();`);

test("connect, pair, and print the wallet's answers", async () => {
  const { ready } = devnet;
  await browser.wd("POST", "/url", { url: ready.demoDappUrl });
  await waitFor("the page to load its configuration", async () =>
    (await text("#relay")).includes(ready.walletConnectRelayUrl),
  );
  wallet = await createNodeWallet({
    relayUrl: ready.walletConnectRelayUrl,
    projectId: ready.walletConnectProjectId,
    answer: async (method) => {
      if (method === "eth_sendTransaction") throw { code: 4001, message: "User rejected the request." };
      return `signed by the double: ${method}`;
    },
  });

  await click("#connect");
  const uri = await waitFor("a wc: URI", async () => {
    const u = await text("#uri");
    return u.startsWith("wc:") ? u : null;
  });
  assert.match(uri, /^wc:[0-9a-f]+@2\?/);
  const qr = await browser.run('return document.querySelector("#qr").naturalWidth;');
  assert.ok(qr > 0, "the QR code image is drawn");
  // A loaded image may still be painted a frame later; the capture waits for it.
  await browser.run(
    'return document.querySelector("#qr").decode().then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));',
  );
  await browser.screenshot("demo_dapp_pairing");

  await wallet.pair(uri);
  await waitFor("the session", async () => (await text("#account")).startsWith("Connected: 0x"));

  await click("#personal");
  await waitFor("the personal_sign answer", async () =>
    (await text("#output")).includes('"result": "signed by the double: personal_sign"'),
  );
  await click("#typed");
  await waitFor("the typed-data answer", async () =>
    (await text("#output")).includes('"result": "signed by the double: eth_signTypedData_v4"'),
  );
  await click("#send");
  await waitFor("the refusal", async () => (await text("#output")).includes('"code": 4001'));
  const requests = wallet.events.filter((e) => e.name === "session_request");
  assert.deepEqual(
    requests.map((r) => r.params.request.method),
    ["personal_sign", "eth_signTypedData_v4", "eth_sendTransaction"],
  );
  assert.equal(requests[2].params.request.params[0].value, "0x2386f26fc10000");
  assert.equal(requests[2].params.chainId, "eip155:84137");

  await browser.screenshot("demo_dapp_answers");
  await click("#disconnect");
  await wallet.waitForEvent("session_delete");
});
