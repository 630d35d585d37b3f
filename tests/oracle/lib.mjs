// Shared helpers of the oracle checkers: reading the vectors the C++ tool
// wrote, and asking the tool to check what the JavaScript side produced.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the oracle through run_oracle.sh (CTest)`);
  return value;
}

/** The `vectors` member of <TALOXEN_VECTOR_DIR>/<domain>.json. */
export function loadVectors(domain) {
  const file = JSON.parse(readFileSync(join(requireEnv('TALOXEN_VECTOR_DIR'), `${domain}.json`), 'utf8'));
  if (file.domain !== domain) throw new Error(`vector file of ${file.domain} found for ${domain}`);
  return file.vectors;
}

/** Sends a request to the domain's C++ responder and returns its answer. */
export function askCore(domain, request) {
  const out = execFileSync(requireEnv('TALOXEN_VECTOR_TOOL'), ['respond', domain], {
    input: JSON.stringify(request),
    maxBuffer: 512 * 1024 * 1024,
  });
  return JSON.parse(out.toString('utf8'));
}

/** One JSON-RPC call to `url`; an error answer throws, naming the method. */
export async function jsonRpc(url, method, params = []) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
  });
  const body = await response.json();
  if (body.error) throw new Error(`${method}: ${body.error.message}`);
  return body.result;
}

export function fromHex(text) {
  if (typeof text !== 'string' || !/^0x([0-9a-fA-F]{2})*$/.test(text)) throw new Error(`not hex: ${text}`);
  return Uint8Array.from(Buffer.from(text.slice(2), 'hex'));
}

export function toHex(bytes) {
  return '0x' + Buffer.from(bytes).toString('hex');
}

export const utf8 = (text) => new TextEncoder().encode(text);

/** Deterministic test inputs for the JavaScript side (not for secrets). */
export function rng(seed) {
  let state = BigInt(seed) & 0xffffffffffffffffn;
  const next = () => {
    state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
    return Number(state >> 33n);
  };
  return {
    int: (lo, hi) => lo + (next() % (hi - lo + 1)),
    bytes: (n) => Uint8Array.from({ length: n }, () => next() & 0xff),
  };
}
