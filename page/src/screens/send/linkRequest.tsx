// The send screen opened from a payment link (`/send?link=1&...`): the
// request's chain and, for a token transfer, its amount once the token is
// known. Nothing is sent from a link: the user still reviews and confirms.
import { useEffect, useState } from 'preact/hooks';

import { invoke } from '../../bridge/client';
import { core } from '../../bridge/commands';
import { Button } from '../../components/Button';
import { WarningCard } from '../../components/WarningCard';
import type { SendToken } from './sendCommands';

export interface LinkRequest {
  fromLink: boolean;
  /** The link is for another chain than the account shown: no review. */
  blocked: boolean;
  /** The link's chain, which the user may switch to (only by choosing to). */
  switchTo?: { chainId: number };
  card?: { severity: 'info' | 'critical' | 'review'; title: string; detail: string };
}

export function useLinkRequest(
  params: URLSearchParams,
  shown: { chainId?: number; chainName?: string },
  tokens: SendToken[],
  tokensLoaded: boolean,
  setAmount: (amount: string) => void,
  setSelected: (key: string) => void,
): LinkRequest {
  const fromLink = params.get('link') === '1';
  const chainId = Number(params.get('chainId'));
  const token = params.get('token')?.toLowerCase();
  const units = params.get('amountUnits');
  const [tokenMissing, setTokenMissing] = useState(false);
  const [tokenHidden, setTokenHidden] = useState(false);

  // A token transfer's amount is in base units: it is shown once the token's decimals are known.
  useEffect(() => {
    if (!fromLink || !token || !tokensLoaded) return;
    const match = tokens.find((t) => t.address.toLowerCase() === token);
    if (match?.hidden) {
      // A hidden token (one the wallet found, not one the user added) is
      // never preselected: an airdropped impostor would be one click away.
      setTokenHidden(true);
      setSelected('native');
      return;
    }
    if (!match) {
      // Never let the amount fall through to the network's own currency.
      setTokenMissing(true);
      setSelected('native');
      return;
    }
    if (!units) return;
    let live = true;
    invoke<string>('format_token_units', { amount: units, decimals: match.decimals, maximumFractionDigits: match.decimals })
      .then((text) => live && setAmount(text))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [fromLink, token, tokensLoaded, tokens.length]);

  if (!fromLink) return { fromLink, blocked: false };
  if (shown.chainId !== undefined && shown.chainId !== chainId) {
    return {
      fromLink,
      blocked: true,
      switchTo: Number.isSafeInteger(chainId) && chainId > 0 ? { chainId } : undefined,
      card: {
        severity: 'critical',
        title: 'Link is for another network',
        detail: `This payment request is for chain ID ${chainId}, but the account shown is on ${shown.chainName ?? `chain ${shown.chainId}`}.`,
      },
    };
  }
  if (tokenHidden) {
    return {
      fromLink,
      blocked: false,
      card: {
        severity: 'review',
        title: 'Token is hidden',
        detail: `The link asks for token ${params.get('token')}, which this wallet keeps hidden: it was not added by you. Nothing was filled in for it; show it under Tokens only if you trust it.`,
      },
    };
  }
  if (tokenMissing) {
    return {
      fromLink,
      blocked: false,
      card: {
        severity: 'review',
        title: 'Token not in this wallet',
        detail: `The link asks for token ${params.get('token')}, which this account does not list. Add it under Tokens first; nothing was filled in for it.`,
      },
    };
  }
  return {
    fromLink,
    blocked: false,
    card: {
      severity: 'info',
      title: 'Payment request from a link',
      detail: `Network: ${shown.chainName ?? `chain ${chainId}`} (chain ID ${chainId}). Check the recipient and amount before you review.`,
    },
  };
}

export function LinkRequestCard({ request }: { request: LinkRequest }) {
  const [switching, setSwitching] = useState(false);
  if (!request.card) return null;
  const target = request.switchTo;
  return (
    // The whole token address is shown: it wraps rather than overflowing the card.
    <div id="send-link-request" style={{ overflowWrap: 'anywhere' }}>
      <WarningCard severity={request.card.severity} title={request.card.title} detail={request.card.detail} />
      {target ? (
        <Button
          id="send-link-switch-network"
          label={`Switch to chain ${target.chainId}`}
          variant="secondary"
          disabled={switching}
          onPress={() => {
            setSwitching(true);
            void core
              .setSelectedChainId(target.chainId)
              .catch(() => {})
              .finally(() => setSwitching(false));
          }}
        />
      ) : null}
    </div>
  );
}
