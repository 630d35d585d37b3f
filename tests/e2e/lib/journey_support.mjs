// Pieces the journey files share: their command-line options, the devnet's
// JSON-RPC, named journeys that an `--only` filter can narrow, and an empty
// wallet to start from.
import { parseArgs } from 'node:util';

/** No profile, no accounts, the build's configured network selected; answers its chain id. */
export async function emptyWallet(s) {
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  const chainId = await s.call('configured_chain_id');
  await s.call('set_selected_chain_id', { chainId });
  return chainId;
}

/** One JSON-RPC call to the devnet at `url`; a JSON-RPC error throws. */
export async function devnetRpc(url, method, params = []) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
    signal: AbortSignal.timeout(30_000),
  });
  const body = await response.json();
  if (body.error) throw new Error(`${method}: ${body.error.message}`);
  return body.result;
}

/** `journey(name, body)`: runs the check unless `only` is given and the name does not contain it. */
export function journeysOf(checks, only) {
  return (name, body) => (!only || name.includes(only) ? checks.check(name, body) : Promise.resolve(true));
}

/**
 * The options every suite is started with by run_e2e.sh (--driver, --binary,
 * --artifacts, --rpc, --only), plus the string options a suite names in
 * `extra`.
 */
export function suiteOptions(...extra) {
  const options = { driver: {}, binary: {}, artifacts: {}, rpc: {}, only: {} };
  for (const name of extra) options[name] = {};
  for (const option of Object.values(options)) option.type = 'string';
  return parseArgs({ options }).values;
}

/**
 * Puts `text` on the X clipboard as a copy in another program would, through
 * the page's copy in session `s` (the path of every Copy button without a
 * clipboard API); answers whether the copy was made.
 */
export function copyToClipboard(s, text) {
  return s.run(`
    const area = document.createElement('textarea');
    area.value = arguments[0];
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok;`, [text]);
}
