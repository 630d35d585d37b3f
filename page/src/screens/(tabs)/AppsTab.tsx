import { Bookmark, Compass, Globe, Link2, X } from 'lucide-preact';
import { useCallback, useEffect, useState } from 'preact/hooks';

import { invoke, listen } from '../../bridge/client';
import { dapp, type DappSession } from '../../bridge/dapp';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { ConnectedSiteRow, originHost } from '../../components/OriginCard';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { shortAddress } from '../../lib/activityPresentation';
import { relativeTime } from '../../lib/relativeTime';
import { navigate } from '../../router';
import { tokens } from '../../theme/tokens';
import {
  connectActiveAccountToSession,
  disconnectWalletConnectSession,
  useWalletConnect,
  walletConnectChainNames,
  type WalletConnectSessionSummary,
} from '../../walletconnect/client';

interface Bookmarked {
  url: string;
  title: string;
}
interface SuggestedLink {
  url: string;
  title: string;
  detail: string;
}

function openBrowser(url?: string) {
  navigate(url ? `/dapp-browser?url=${encodeURIComponent(url)}` : '/dapp-browser');
}

function GroupTitle({ title, badge }: { title: string; badge?: { label: string; color?: string } }) {
  return (
    <div class="tl-apps-group-title">
      <h2 class="tl-text tl-text-label text-tl-mist">{title}</h2>
      {badge ? <Badge label={badge.label} color={badge.color} /> : null}
    </div>
  );
}

function WalletConnectRow({ session }: { session: WalletConnectSessionSummary }) {
  const [chains, setChains] = useState('');
  useEffect(() => {
    void walletConnectChainNames(session.chainIds)
      .then(setChains)
      .catch(() => setChains(''));
  }, [session.chainIds.join(',')]);
  const [connecting, setConnecting] = useState(false);
  // A session sees only the accounts approved for it; connecting the active
  // one as well is the user's choice, one tap, per session.
  const offerActive = session.activeAccount !== null && !session.activeAccountApproved;
  return (
    <div>
      <ConnectedSiteRow
        name={session.name}
        origin={session.url || 'walletconnect'}
        iconUrl={session.iconUrl}
        source="walletconnect"
        detail={chains}
        onDisconnect={() => void disconnectWalletConnectSession(session.topic).catch(() => {})}
      />
      {offerActive ? (
        <Button
          id={`apps-walletconnect-connect-active-${session.topic.slice(0, 12)}`}
          label={`Also connect ${shortAddress(session.activeAccount ?? '')} to ${session.name}`}
          variant="tertiary"
          disabled={connecting}
          onPress={() => {
            setConnecting(true);
            void connectActiveAccountToSession(session.topic)
              .catch(() => {})
              .finally(() => setConnecting(false));
          }}
        />
      ) : null}
    </div>
  );
}

/** `/(tabs)/apps`: the dapp browser, bookmarks or suggestions, connected sites and WalletConnect sessions. */
export function AppsTab() {
  const [bookmarks, setBookmarks] = useState<Bookmarked[]>([]);
  const [suggested, setSuggested] = useState<SuggestedLink[]>([]);
  const [sessions, setSessions] = useState<DappSession[]>([]);
  const wc = useWalletConnect(true);

  const load = useCallback(() => {
    void invoke<Bookmarked[]>('list_dapp_bookmarks')
      .then(setBookmarks)
      .catch(() => setBookmarks([]));
    void dapp
      .listSessions()
      .then((list) => setSessions([...list].sort((a, b) => b.lastUsedAt.localeCompare(a.lastUsedAt))))
      .catch(() => setSessions([]));
  }, []);

  useEffect(() => {
    load();
    void invoke<SuggestedLink[]>('dapp_suggested_links')
      .then(setSuggested)
      .catch(() => setSuggested([]));
    const offSessions = listen('dapp-sessions-change', load);
    const offBookmarks = listen('dapp-bookmarks-change', load);
    return () => {
      offSessions();
      offBookmarks();
    };
  }, [load]);

  const wcBadge = !wc.configured
    ? { label: 'not configured' }
    : wc.status === 'ready'
      ? { label: 'ready', color: tokens.colors.mint }
      : wc.status === 'error'
        ? { label: 'error', color: tokens.colors.warn }
        : { label: wc.status, color: tokens.colors.accent };

  return (
    <PageContainer id="apps-tab" withTabBar>
      <PageHeader title="Apps" />
      <div class="tl-review-stack">
        <div class="tl-card tl-apps-browser">
          <div class="tl-row-card">
            <Compass size={22} aria-hidden="true" class="tl-text-accent" />
            <div class="tl-col">
              <strong>Dapp browser</strong>
              <span class="tl-detail-sub">Open Taloxen dapps with your wallet connected</span>
            </div>
          </div>
          <p class="tl-detail-sub">
            Sites see a Taloxen Wallet provider (EIP-1193 and EIP-6963). You review every connection, signature and
            transaction on this device before anything is shared or sent.
          </p>
          <Button id="apps-open-browser" label="Open browser" variant="secondary" onPress={() => openBrowser()} />
        </div>

        <section class="tl-settings-group">
          <GroupTitle title={bookmarks.length > 0 ? 'Bookmarks' : 'Suggested'} />
          <div class="tl-settings-panel">
            {bookmarks.length > 0
              ? bookmarks.map((bookmark) => (
                  <div class="tl-group-row tl-apps-link" key={bookmark.url}>
                    <button type="button" class="tl-apps-link-press" onClick={() => openBrowser(bookmark.url)}>
                      <Bookmark size={18} aria-hidden="true" />
                      <span class="tl-row-text">
                        <span class="tl-row-label">{bookmark.title}</span>
                        <span class="tl-row-detail">{originHost(bookmark.url)}</span>
                      </span>
                    </button>
                    <button
                      type="button"
                      class="tl-site-row-disconnect"
                      aria-label={`Remove bookmark ${bookmark.title}`}
                      title={`Remove bookmark ${bookmark.title}`}
                      onClick={() => void invoke('remove_dapp_bookmark', { url: bookmark.url }).then(load, load)}
                    >
                      <X size={18} aria-hidden="true" />
                    </button>
                  </div>
                ))
              : suggested.map((link) => (
                  <button type="button" class="tl-group-row" key={link.url} onClick={() => openBrowser(link.url)}>
                    <Globe size={18} aria-hidden="true" />
                    <span class="tl-row-text">
                      <span class="tl-row-label">{link.title}</span>
                      <span class="tl-row-detail">{link.detail}</span>
                    </span>
                  </button>
                ))}
          </div>
        </section>

        <section class="tl-settings-group" id="apps-connected-sites">
          <GroupTitle title="Connected sites" badge={{ label: String(sessions.length) }} />
          {sessions.length === 0 ? (
            <p class="tl-detail-sub">No sites are connected. Approve a connection in the browser and it shows up here.</p>
          ) : (
            <div class="tl-settings-panel">
              {sessions.map((session) => {
                const count = session.accounts.length;
                return (
                  <ConnectedSiteRow
                    key={session.origin}
                    name={session.name}
                    origin={session.origin}
                    iconUrl={session.iconUrl}
                    source="browser"
                    detail={`${count} account${count === 1 ? '' : 's'} · last used ${relativeTime(session.lastUsedAt)}`}
                    onPress={() => openBrowser(session.origin)}
                    onDisconnect={() => void dapp.removeSession(session.origin).then(load, load)}
                  />
                );
              })}
            </div>
          )}
        </section>

        <section class="tl-settings-group" id="apps-walletconnect">
          <GroupTitle title="WalletConnect" badge={wcBadge} />
          {wc.configured ? (
            <>
              {wc.status === 'error' && wc.error ? (
                <WarningCard severity="warning" title="WalletConnect could not start" detail={wc.error} />
              ) : null}
              {wc.sessions.length === 0 ? (
                <p class="tl-detail-sub">No active WalletConnect sessions.</p>
              ) : (
                <div class="tl-settings-panel">
                  {wc.sessions.map((session) => (
                    <WalletConnectRow key={session.topic} session={session} />
                  ))}
                </div>
              )}
              <Button
                id="apps-walletconnect-pair"
                label="Scan or paste a WalletConnect code"
                variant="secondary"
                icon={<Link2 size={18} />}
                onPress={() => navigate('/walletconnect-pair')}
              />
            </>
          ) : (
            <p class="tl-detail-sub">
              WalletConnect is not set up in this build. Set EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID to pair with desktop
              dapps from this phone.
            </p>
          )}
        </section>

        <WarningCard
          severity="info"
          title="Desktop dapps"
          detail="On a computer, the Taloxen browser extension gives dapps the wallet directly (EIP-6963). Or use WalletConnect here to approve desktop requests from your phone."
        />
      </div>
    </PageContainer>
  );
}
