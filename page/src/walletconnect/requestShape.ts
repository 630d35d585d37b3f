// How a WalletConnect session request is handed to the core's request handler.

/** Parameters as the handler takes them: a list unchanged, absent as none, anything else (null too) as one. */
export function requestParams(params: unknown): unknown[] {
  if (Array.isArray(params)) return params;
  if (params === undefined) return [];
  return [params];
}

/** The decimal chain id of an "eip155:{n}" text. */
export function eip155ChainId(text: unknown): number | undefined {
  if (typeof text !== 'string') return undefined;
  const match = /^eip155:(\d{1,15})$/i.exec(text);
  return match ? Number(match[1]) : undefined;
}
