import { LockOpen } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { core } from '../../bridge/commands';
import { useAccountSnapshot } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';
import {
  AmountEntry,
  AssetPicker,
  DetailRow,
  PeopleList,
  RecipientField,
  type AssetChoice,
  type Person,
} from './SendPieces';
import { sendCore, type SendForm, type SendToken, type TransferSimulation } from './sendCommands';
import { LinkRequestCard, useLinkRequest } from './linkRequest';
import { accountFlags, type SendSnapshot } from './sendSnapshot';
import './send.css';

const HASH_LADDER_NO_REPLACEMENT_TEXT =
  'A pending transaction from this account cannot be replaced or cancelled: wait for it to confirm.';
const SIMULATION_DEBOUNCE_MS = 450;

/** `/send`: asset, amount and recipient, simulated as the user types, then "Review". */
export function SendScreen({ params }: ScreenProps) {
  const handle = useAccountSnapshot();
  const s = handle.snapshot as SendSnapshot | undefined;
  const { ready, unlocked, watchOnly, hashLadder } = accountFlags(s);
  const symbol = s?.nativeCurrencySymbol ?? 'TLX';

  const [tokens, setTokens] = useState<SendToken[]>([]);
  const [tokensLoaded, setTokensLoaded] = useState(false);
  const [tokenLabels, setTokenLabels] = useState<Record<string, string>>({});
  const [selected, setSelected] = useState<string>(params.get('token')?.toLowerCase() ?? 'native');
  const [amount, setAmount] = useState(params.get('amount') ?? '');
  const [recipient, setRecipient] = useState(params.get('recipient') ?? '');
  const [form, setForm] = useState<SendForm>();
  const [maxError, setMaxError] = useState<string>();
  const [simulation, setSimulation] = useState<TransferSimulation>();
  const [simulating, setSimulating] = useState(false);
  const [contacts, setContacts] = useState<Person[]>([]);
  const [recent, setRecent] = useState<Person[]>([]);

  // Token balances of the account, refreshed with the snapshot.
  const address = s?.accountReady ? s.activeAddress : undefined;
  useEffect(() => {
    if (!address || !s?.chainId) return;
    let live = true;
    sendCore
      .loadTokenBalances({ chainId: s.chainId, rpcUrl: s.rpcUrl, indexerUrl: s.indexerUrl, address })
      .then(async (answer) => {
        if (!live) return;
        setTokens(answer.tokens);
        setTokensLoaded(true);
        const labels: Record<string, string> = {};
        for (const t of answer.tokens) {
          labels[t.address.toLowerCase()] =
            t.balance === undefined ? '—' : `${await sendCore.formatTokenUnits(t.balance, t.decimals)} ${t.symbol}`;
        }
        if (live) setTokenLabels(labels);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [address, s?.chainId, s?.balanceWei]);

  const linkRequest = useLinkRequest(params, { chainId: s?.chainId, chainName: s?.chainName }, tokens, tokensLoaded, setAmount, setSelected);
  const token = selected === 'native' ? undefined : tokens.find((t) => t.address.toLowerCase() === selected);
  const tokenArg = token
    ? { address: token.address, symbol: token.symbol, decimals: token.decimals, balance: token.balance }
    : undefined;

  // The core reads the form on every change; a late answer is dropped.
  useEffect(() => {
    let live = true;
    sendCore
      .checkForm({ amount, recipient, token: tokenArg, availableWei: s?.balanceWei, nativeSymbol: symbol })
      .then((answer) => live && setForm(answer))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [amount, recipient, selected, token?.balance, s?.balanceWei, symbol]);

  // Simulation: 450 ms after the prepared transfer (or the account) last changed.
  const prepared = form?.prepared ?? null;
  const preparedKey = prepared ? `${prepared.target}|${prepared.valueWei}|${prepared.data}` : '';
  const generation = useRef(0);
  useEffect(() => {
    const mine = ++generation.current;
    setSimulation(undefined);
    if (!prepared || !ready) {
      setSimulating(false);
      return;
    }
    setSimulating(true);
    const timer = setTimeout(() => {
      handle
        .run('simulateTransfer', { to: prepared.target, valueWei: prepared.valueWei, data: prepared.data })
        .then(
          (answer) => mine === generation.current && setSimulation(answer as TransferSimulation),
          () => {},
        )
        .finally(() => mine === generation.current && setSimulating(false));
    }, SIMULATION_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [preparedKey, ready, s?.activeAddress, s?.balanceWei]);

  // Quick recipients: three contacts, three recent recipients (not this account).
  useEffect(() => {
    let live = true;
    sendCore
      .listContacts()
      .then(async (list) => {
        const people = await Promise.all(
          list.slice(0, 3).map(async (c) => {
            const short = await core.formatAddress(c.address);
            return { address: c.address, name: c.label, short, sub: short };
          }),
        );
        if (live) setContacts(people);
      })
      .catch(() => live && setContacts([]));
    return () => {
      live = false;
    };
  }, []);
  // "Recent" is the core's list of people this account itself paid: a
  // transaction someone else made that names the account never counts.
  const activityKey = JSON.stringify((s?.activity ?? []).map((a) => [a.id, a.to ?? '']));
  useEffect(() => {
    let live = true;
    const account = s?.activeAddress;
    if (!account) {
      setRecent([]);
      return;
    }
    sendCore
      .recentRecipients({ activity: s?.activity ?? [], account, limit: 3 })
      .then((people) => live && setRecent(people.map((p) => ({ address: p.address, short: p.short, sub: 'Sent before' }))))
      .catch(() => live && setRecent([]));
    return () => {
      live = false;
    };
  }, [activityKey, s?.activeAddress]);

  // A token named by the screen's link is preselected only when the user
  // shows it: a token the wallet found by itself (possibly an airdropped
  // impostor) never is.
  const [hiddenNamed, setHiddenNamed] = useState(false);
  useEffect(() => {
    const named = params.get('token')?.toLowerCase();
    if (!tokensLoaded || !named || selected !== named) return;
    if (tokens.find((t) => t.address.toLowerCase() === named)?.hidden) {
      setSelected('native');
      setHiddenNamed(true);
    }
  }, [tokensLoaded, tokens.length]);

  const choices: AssetChoice[] = useMemo(() => {
    const list: AssetChoice[] = [
      { key: 'native', symbol, available: s?.balanceLabel ?? '—', native: true },
    ];
    for (const t of tokens) {
      if (t.hidden && t.address.toLowerCase() !== selected) continue;
      list.push({
        key: t.address.toLowerCase(),
        symbol: t.symbol,
        available: tokenLabels[t.address.toLowerCase()] ?? '—',
        native: false,
        token: t,
      });
    }
    return list;
  }, [tokens, tokenLabels, s?.balanceLabel, symbol, selected]);
  const current = choices.find((c) => c.key === selected) ?? choices[0]!;

  const quick = async (choice: '10' | '25' | '50' | 'max') => {
    setMaxError(undefined);
    const id = handle.id();
    if (id === undefined) return;
    try {
      const answer = await sendCore.quickAmount({ snapshotId: id, choice, token: tokenArg, recipient });
      setAmount(answer.amount);
    } catch (e) {
      setMaxError((e as Error).message || 'Could not calculate Max from live RPC.');
    }
  };

  const reverts = simulation ? !simulation.willSucceed : false;
  const simInsufficient = !!simulation?.insufficientFunds;
  const canReview =
    ready && unlocked && !watchOnly && !!prepared && !form?.insufficient && !reverts && !simInsufficient && !linkRequest.blocked;
  const amountCards = (form?.cards ?? []).filter((c) => c.title !== 'Invalid recipient');
  const recipientCards = (form?.cards ?? []).filter((c) => c.title === 'Invalid recipient');

  const review = () => {
    if (!prepared || !form?.amount) return;
    const q = new URLSearchParams({
      target: prepared.target,
      recipient: prepared.recipient,
      amount: amount.trim(),
      valueWei: prepared.valueWei,
      data: prepared.data,
      asset: token ? token.symbol : symbol,
    });
    if (token) {
      q.set('tokenAddress', token.address);
      q.set('tokenSymbol', token.symbol);
      q.set('tokenDecimals', String(token.decimals));
      q.set('tokenUnits', form.amount);
    }
    navigate(`/transaction-review?${q.toString()}`);
  };

  return (
    <PageContainer
      id="send-screen"
      footer={
        <div class="tl-button-stack">
          {ready && !unlocked && !watchOnly ? (
            <Button id="send-unlock" label="Unlock wallet" variant="secondary" icon={<LockOpen size={18} />} onPress={() => navigate('/unlock')} />
          ) : null}
          <Button id="send-review" label="Review" disabled={!canReview} onPress={review} />
        </div>
      }
    >
      <p class="tl-send-kicker">03 / Transfer</p>
      <PageHeader title="Send" back />
      <LinkRequestCard request={linkRequest} />
      {hiddenNamed && !linkRequest.fromLink ? (
        <WarningCard
          id="send-hidden-token"
          severity="review"
          title="Token is hidden"
          detail="The token asked for was not added by you, so it is not selected. Show it under Tokens first if you trust it."
        />
      ) : null}
      {!ready ? (
        <WarningCard severity="info" title="Account is loading" detail="Wait for the live Taloxen Account address and balance before preparing a transfer." />
      ) : null}
      {watchOnly ? (
        <WarningCard severity="review" title="Watch-only account" detail="This account has no key on this device. Switch to a key-backed account to send." />
      ) : null}
      {ready && !unlocked && !watchOnly ? (
        <WarningCard severity="review" title="Unlock required" detail="Viewing balance works while locked. Unlock before signing a transfer." />
      ) : null}
      {hashLadder ? <WarningCard severity="info" title="Hash-based account" detail={HASH_LADDER_NO_REPLACEMENT_TEXT} /> : null}

      <p class="tl-detail-sub" id="send-from">From {s?.account?.label || 'Taloxen Account'}</p>
      <AssetPicker
        selected={current}
        choices={choices}
        network={s?.chainName ?? 'Taloxen'}
        onChoose={(c) => setSelected(c.key)}
        onAddToken={() => navigate('/tokens')}
      />
      <AmountEntry
        value={amount}
        symbol={current.symbol}
        bad={!!form && (form.amountInvalid || form.insufficient)}
        onInput={setAmount}
        onQuick={(c) => void quick(c)}
        disabled={!ready}
        describedBy={amountCards.map((_, i) => `send-amount-card-${i}`).join(' ')}
      />
      {amountCards.map((c, i) => (
        <WarningCard id={`send-amount-card-${i}`} severity={c.severity} title={c.title} detail={c.detail} />
      ))}
      {maxError ? <WarningCard severity="review" title="Max unavailable" detail={maxError} /> : null}
      <RecipientField
        value={recipient}
        invalid={!!form?.recipientInvalid}
        describedBy={recipientCards.map((_, i) => `send-recipient-card-${i}`).join(' ')}
        onInput={setRecipient}
        onScan={() => navigate('/scan-recipient')}
      />
      {recipientCards.map((c, i) => (
        <WarningCard id={`send-recipient-card-${i}`} severity={c.severity} title={c.title} detail={c.detail} />
      ))}
      <PeopleList title="Address book" people={contacts} current={recipient} onPick={setRecipient} />
      <PeopleList title="Recent" people={recent} current={recipient} onPick={setRecipient} />
      {canReview || simulating || simulation ? (
        <SimulationPanel simulating={simulating} simulation={simulation} token={!!token} symbol={symbol} />
      ) : null}
      {reverts ? (
        <WarningCard severity="critical" title="Transfer would revert" detail={simulation?.revertReason || 'The node rejected this transfer in simulation.'} />
      ) : null}
      {simInsufficient && !form?.insufficient ? (
        <WarningCard severity="warning" title="Value + fee exceeds balance" detail="Lower the amount to leave room for the network fee." />
      ) : null}
    </PageContainer>
  );
}

function SimulationPanel({
  simulating,
  simulation,
  token,
  symbol,
}: {
  simulating: boolean;
  simulation?: TransferSimulation;
  token: boolean;
  symbol: string;
}) {
  const [fee, setFee] = useState('—');
  const [total, setTotal] = useState('—');
  useEffect(() => {
    let live = true;
    setFee('—');
    setTotal('—');
    if (simulation?.maxFeeWei)
      void sendCore.formatBalanceWei(simulation.maxFeeWei).then((t) => live && setFee(`~${t} ${symbol}`));
    if (simulation?.totalOutWei)
      void sendCore.formatBalanceWei(simulation.totalOutWei).then((t) => live && setTotal(`${t} ${symbol}`));
    return () => {
      live = false;
    };
  }, [simulation, symbol]);
  const verdict = simulating ? 'Checking…' : simulation ? (simulation.willSucceed ? 'Passes' : 'Would fail') : '—';
  return (
    <div class="tl-card" id="send-simulation">
      <DetailRow
        label="Simulation"
        value={verdict}
        color={!simulating && simulation ? (simulation.willSucceed ? 'mint' : 'crit') : undefined}
      />
      <DetailRow label="Network fee" value={fee} />
      {token ? <DetailRow label="Fee paid in" value={symbol} /> : <DetailRow label="Total out" value={total} />}
    </div>
  );
}
