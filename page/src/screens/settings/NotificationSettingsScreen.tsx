import { useEffect, useState } from 'preact/hooks';

import { settings, type NotificationSettings, type PermissionState } from '../../bridge/settingsCommands';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { Row, SwitchRow } from '../../components/SettingsRows';
import { WarningCard } from '../../components/WarningCard';
import './settings.css';

const DEFAULTS: NotificationSettings = { enabled: false, incoming: true, confirmations: true, security: true };

/** "/notification-settings": the notification service, its categories and the system permission. */
export function NotificationSettingsScreen() {
  const [record, setRecord] = useState<NotificationSettings>(DEFAULTS);
  const [permission, setPermission] = useState<PermissionState>('undetermined');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string>();

  useEffect(() => {
    let live = true;
    settings.notificationSettings().then((r) => live && setRecord(r), () => {});
    settings.permission().then((p) => live && setPermission(p), () => {});
    return () => {
      live = false;
    };
  }, []);

  const store = async (partial: Partial<NotificationSettings>) => {
    setRecord(await settings.setNotificationSettings(partial));
  };

  const toggleEnabled = async () => {
    if (!record.enabled && permission !== 'granted') {
      const answer = await settings.requestPermission().catch(() => 'unsupported' as PermissionState);
      setPermission(answer);
      if (answer !== 'granted') {
        setMessage(
          answer === 'denied'
            ? 'Permission was not granted. Enable it in system settings.'
            : 'Notifications are only available in the native mobile apps.',
        );
        return;
      }
    }
    await store({ enabled: !record.enabled });
  };

  const sendTest = async () => {
    setBusy(true);
    const shown = await settings.sendTest().catch(() => false);
    setMessage(shown ? 'Test notification sent.' : 'Could not send a notification on this platform.');
    setBusy(false);
  };

  const checkNow = async () => {
    setBusy(true);
    const count = await settings.checkNow().catch(() => 0);
    setMessage(count > 0 ? `${count} new notification${count === 1 ? '' : 's'}.` : 'Nothing new since the last check.');
    setBusy(false);
  };

  return (
    <PageContainer id="notification-settings-screen">
      <PageHeader title="Notifications" back />
      <div class="tl-settings-stack">
        <p class="tl-row-detail">
          Notifications are generated on this device from the public indexer. No server holds your address or a push token.
        </p>
        <section class="tl-card tl-settings-panel">
          <SwitchRow
            id="notify-enabled"
            label="Enable notifications"
            detail="Polls the indexer in the background (about every 15 minutes) and on app open."
            on={record.enabled}
            onToggle={() => void toggleEnabled()}
          />
          <SwitchRow id="notify-incoming" label="Incoming transfers" detail="TLX received by the active account." on={record.incoming} onToggle={() => void store({ incoming: !record.incoming })} />
          <SwitchRow id="notify-confirmations" label="Confirmations" detail="Pending transactions confirmed, failed or dropped." on={record.confirmations} onToggle={() => void store({ confirmations: !record.confirmations })} />
          <SwitchRow id="notify-security" label="Security reminders" detail="Recovery Kit rehearsal overdue (90 days)." on={record.security} onToggle={() => void store({ security: !record.security })} />
        </section>
        <section class="tl-card tl-form-card">
          <div class="tl-settings-panel">
            <Row label="System permission" value={permission} id="notify-permission" />
          </div>
          <div class="tl-inline-actions">
            <Button id="notify-test" label="Send test" variant="secondary" disabled={busy || permission === 'unsupported'} onPress={() => void sendTest()} />
            <Button id="notify-check" label="Check now" variant="secondary" disabled={busy || !record.enabled} onPress={() => void checkNow()} />
          </div>
        </section>
        {message ? <WarningCard severity="info" title={message} /> : null}
        {permission === 'denied' ? (
          <WarningCard
            severity="review"
            title="Permission denied"
            detail="Allow notifications for Taloxen Wallet in the system settings, then enable them here."
          />
        ) : null}
      </div>
    </PageContainer>
  );
}
