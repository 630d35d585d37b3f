import type { ComponentChildren } from 'preact';

import type { SystemAddressRow } from '../../bridge/settingsCommands';

/** A card of rows under a bold title. */
export function DetailCard({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="tl-card tl-settings-panel">
      <div class="tl-srow">
        <strong>{title}</strong>
      </div>
      {children}
    </section>
  );
}

/** The system contracts with their full addresses. */
export function SystemAddressesCard({ addresses }: { addresses: SystemAddressRow[] }) {
  return (
    <DetailCard title="System addresses">
      {addresses.map((entry) => (
        <div class="tl-srow" key={entry.label}>
          <span class="tl-row-text">
            <span class="tl-row-label">{entry.label}</span>
            <span class="tl-mono-wrap tl-row-detail">{entry.address}</span>
          </span>
        </div>
      ))}
    </DetailCard>
  );
}
