import { Plus } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { settings, type NetworkHealth, type NetworkRow } from '../../bridge/settingsCommands';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { SwitchRow } from '../../components/SettingsRows';
import { WarningCard } from '../../components/WarningCard';
import './settings.css';

function healthText(network: NetworkRow, health: NetworkHealth | undefined): string {
  if (!network.launched) return 'Not launched';
  if (!health) return 'Checking…';
  if (health.ok) return `Block ${health.blockNumber} · ${health.latencyMs} ms`;
  return `Unreachable: ${health.error ?? 'no answer'}`;
}

const EMPTY_FORM = { rpcUrl: '', chainId: '', name: '', symbol: '', explorerUrl: '', indexerUrl: '', taloxen: false };

/** "/networks": switch, RPC overrides, custom networks and the live health of each. */
export function NetworksScreen() {
  const { run } = useAccountSnapshot();
  const list = useCoreValue(() => settings.networks(), [], { reloadOnWalletChange: true });
  const [health, setHealth] = useState<Record<number, NetworkHealth>>({});
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string>();
  const [failure, setFailure] = useState<string>();
  const [editing, setEditing] = useState<number>();
  const [editUrl, setEditUrl] = useState('');
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState(EMPTY_FORM);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const networks = list.value ?? [];
  const listKey = networks.map((n) => `${n.chainId}:${n.rpcUrl}`).join('|');
  useEffect(() => {
    let live = true;
    setHealth({});
    for (const network of networks) {
      if (!network.launched) continue;
      settings.health(network.chainId).then(
        (answer) => live && setHealth((h) => ({ ...h, [network.chainId]: answer })),
        (error: Error) => live && setHealth((h) => ({ ...h, [network.chainId]: { ok: false, error: error.message } })),
      );
    }
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listKey]);

  /** One change at a time: clears the messages, then its success message or the failure card. */
  const change = async (work: () => Promise<unknown>, success: string) => {
    setBusy(true);
    setMessage(undefined);
    setFailure(undefined);
    try {
      await work();
      if (mounted.current) {
        setMessage(success);
        // A chain switch through the snapshot announces nothing; read the list again.
        list.reload();
      }
      return true;
    } catch (error) {
      if (mounted.current) setFailure(error instanceof Error && error.message ? error.message : 'Network change failed');
      return false;
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const chainIdValid = /^\d+$/.test(form.chainId.trim());
  const add = async () => {
    const chainId = Number(form.chainId.trim());
    const symbol = form.symbol.trim();
    const ok = await change(
      () =>
        settings.addCustomNetwork({
          chainId,
          name: form.name.trim() || `Chain ${chainId}`,
          rpcUrl: form.rpcUrl.trim(),
          nativeCurrency: symbol ? { name: symbol, symbol } : undefined,
          explorerUrl: form.explorerUrl.trim() || undefined,
          indexerUrl: form.indexerUrl.trim() || undefined,
          taloxen: form.taloxen,
        }),
      'Network added',
    );
    if (ok) {
      setAdding(false);
      setForm(EMPTY_FORM);
    }
  };

  return (
    <PageContainer id="networks-screen">
      <PageHeader title="Networks" back />
      <div class="tl-settings-stack">
        {message ? <WarningCard severity="info" title={message} /> : null}
        {failure ? <WarningCard severity="warning" title="Network change failed" detail={failure} /> : null}
        {networks.map((network) => (
          <section
            class={`tl-card tl-network-card${network.active ? ' tl-network-card-active' : ''}`}
            data-chain-id={network.chainId}
            key={network.chainId}
          >
            <div class="tl-network-head">
              <strong>{network.name}</strong>
              {network.active ? <Badge label="Active" /> : null}
              {!network.builtIn ? <Badge label="Custom" /> : null}
              {network.taloxen ? <Badge label="PQ" /> : null}
            </div>
            <span class="tl-network-meta" data-health={network.chainId}>
              {`Chain ${network.chainId} · ${network.symbol} · ${healthText(network, health[network.chainId])}`}
            </span>
            <span class="tl-network-url" title={network.rpcUrl}>
              {network.rpcUrl}
              {network.builtIn && network.override ? ' (override)' : ''}
            </span>
            {editing === network.chainId ? (
              <div class="tl-form-card">
                <Input label="RPC URL" name="rpc-override" value={editUrl} onInput={setEditUrl} mono />
                <div class="tl-inline-actions">
                  <Button label="Cancel" variant="secondary" onPress={() => setEditing(undefined)} />
                  {network.override ? (
                    <Button
                      label="Reset"
                      variant="secondary"
                      disabled={busy}
                      onPress={() =>
                        void change(() => settings.setRpcOverride(network.chainId), 'Default RPC restored').then(
                          (ok) => ok && setEditing(undefined),
                        )
                      }
                    />
                  ) : null}
                  <Button
                    id="network-rpc-save"
                    label="Save"
                    disabled={busy || !editUrl.trim()}
                    onPress={() =>
                      void change(() => settings.setRpcOverride(network.chainId, editUrl.trim()), 'RPC saved').then(
                        (ok) => ok && setEditing(undefined),
                      )
                    }
                  />
                </div>
              </div>
            ) : null}
            <div class="tl-network-actions">
              <Button
                label={network.active ? 'In use' : network.launched ? 'Switch' : 'Reserved'}
                variant={network.active ? 'secondary' : 'primary'}
                disabled={network.active || !network.launched || busy}
                onPress={() => void change(() => run('setChain', { chainId: network.chainId }), `Switched to ${network.name}`)}
              />
              {network.builtIn ? (
                <Button
                  label="Edit RPC"
                  variant="secondary"
                  disabled={busy}
                  onPress={() => {
                    setEditing(network.chainId);
                    // A URL with credentials is never put back on screen.
                    setEditUrl(network.rpcUrlEditable ? network.rpcUrl : '');
                  }}
                />
              ) : (
                <Button
                  label="Remove"
                  variant="secondary"
                  disabled={busy || network.active}
                  onPress={() => void change(() => settings.removeCustomNetwork(network.chainId), 'Network removed')}
                />
              )}
            </div>
          </section>
        ))}

        {adding ? (
          <section class="tl-card tl-form-card" id="network-add-form">
            <strong>Add network</strong>
            <Input label="RPC URL" name="network-rpc" value={form.rpcUrl} placeholder="https://…" mono onInput={(v) => setForm({ ...form, rpcUrl: v })} />
            <Input
              label="Chain id"
              name="network-chain-id"
              value={form.chainId}
              placeholder="e.g. 77140"
              onInput={(v) => setForm({ ...form, chainId: v })}
              trailing={
                <button
                  type="button"
                  class="tl-input-toggle tl-input-word"
                  id="network-detect"
                  disabled={busy || !form.rpcUrl.trim()}
                  onClick={() =>
                    void change(async () => {
                      const id = await settings.probeChainId(form.rpcUrl.trim());
                      setForm((f) => ({ ...f, chainId: String(id) }));
                    }, 'Chain id detected')
                  }
                >
                  Detect
                </button>
              }
            />
            <Input label="Name" name="network-name" value={form.name} placeholder="My Taloxen node" onInput={(v) => setForm({ ...form, name: v })} />
            <Input label="Currency symbol" name="network-symbol" value={form.symbol} placeholder="TLX" onInput={(v) => setForm({ ...form, symbol: v.toUpperCase() })} />
            <Input label="Explorer URL (optional)" name="network-explorer" value={form.explorerUrl} onInput={(v) => setForm({ ...form, explorerUrl: v })} />
            <Input label="Indexer URL (optional)" name="network-indexer" value={form.indexerUrl} onInput={(v) => setForm({ ...form, indexerUrl: v })} />
            <SwitchRow
              label="Taloxen PQ protocol"
              detail="Enable for networks running the Taloxen account protocol (PQ transactions, faucet, relayer)."
              on={form.taloxen}
              words={['Yes', 'No']}
              onToggle={() => setForm({ ...form, taloxen: !form.taloxen })}
            />
            <div class="tl-inline-actions">
              <Button label="Cancel" variant="secondary" onPress={() => setAdding(false)} />
              <Button
                id="network-add"
                label={busy ? 'Checking…' : 'Add'}
                disabled={busy || !form.rpcUrl.trim() || !chainIdValid}
                onPress={() => void add()}
              />
            </div>
          </section>
        ) : (
          <Button id="network-add-open" label="Add custom network" variant="secondary" icon={<Plus size={18} />} onPress={() => setAdding(true)} />
        )}

        <WarningCard
          severity="info"
          title="Taloxen mainnet is the default"
          detail="Chain id 84139 is live and selected for new profiles. The testnet (84138) stays available for testing; your accounts have the same address on both."
        />
      </div>
    </PageContainer>
  );
}
