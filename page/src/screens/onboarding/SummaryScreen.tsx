import { LifeBuoy, Wallet } from 'lucide-preact';

import { useActiveAccountView } from '../../bridge/hooks';
import { AccountAvatar } from '../../components/Account';
import { AddressDisplay } from '../../components/AddressDisplay';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { PageContainer, StepHeader } from '../../components/Page';
import { GroupRow, SettingsGroup } from '../../components/Settings';
import { WarningCard } from '../../components/WarningCard';
import { flowOf, stepOf } from '../../lib/onboardingSteps';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

/** Step 3 of 3: the new account before the home tab. */
export function SummaryScreen({ params }: ScreenProps) {
  const account = useActiveAccountView();
  const hashLadder = account.keyType === 'hash-ladder';
  const flow = flowOf(params);
  // A restored account came from a kit: that kit is its backup.
  const restored = flow === 'recover';
  const backedUp = account.handle.snapshot?.account.security.recovery === 'active';
  return (
    <PageContainer
      id="summary-screen"
      footer={
        <Button
          id="summary-continue"
          label="Continue to Home"
          icon={<Wallet size={18} />}
          disabled={!account.ready}
          onPress={() => navigate('/(tabs)/home', { replace: true })}
        />
      }
    >
      <StepHeader
        {...stepOf(flow, 'summary')}
        title="You're all set"
        intro={restored ? 'Here is your restored Taloxen Account.' : 'Here is your new Taloxen Account.'}
      />
      <div class="tl-card tl-row-card">
        <AccountAvatar kind={hashLadder ? 'hash-ladder' : 'mldsa65'} />
        <div class="tl-col">
          <strong id="summary-label">{account.label ?? 'Taloxen Account'}</strong>
          {account.ready ? (
            <AddressDisplay id="summary-address" address={account.address} />
          ) : (
            <span class="text-tl-mist">Loading account…</span>
          )}
        </div>
        {account.securityMode ? <Badge label={account.securityMode} /> : null}
      </div>
      <SettingsGroup>
        <GroupRow
          label="Recovery"
          value={restored ? 'Restored' : backedUp ? 'Backed up' : 'Kit not exported yet'}
        />
        <GroupRow label="Validation" value={hashLadder ? 'THL-1 hash-based signature' : 'ML-DSA PQ signature'} />
      </SettingsGroup>
      {backedUp && !restored ? null : restored ? (
        <WarningCard
          severity="info"
          title="Recovery Kit on file"
          detail="This account came from your Recovery Kit. Keep that file: it restores the account anywhere."
        />
      ) : (
        <>
          <WarningCard
            severity="review"
            title="Export a Recovery Kit next"
            detail="Your wallet is ready. Export an encrypted Recovery Kit before you move significant funds."
          />
          <Button
            id="summary-export-now"
            label="Export now"
            variant="secondary"
            icon={<LifeBuoy size={18} />}
            disabled={!account.ready}
            onPress={() => navigate('/recovery?next=home')}
          />
        </>
      )}
    </PageContainer>
  );
}
