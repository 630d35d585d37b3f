import { FileDown, FileUp, Trash2 } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { everyday } from '../../bridge/everyday';
import { useCoreValue, usePageRules } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import '../../components/everyday.css';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { saveTextFile } from '../../lib/actions';

function contactAddress(address: string): string {
  return `${address.slice(0, 10)}…${address.slice(-6)}`;
}

function addedText(n: number): string {
  return n === 1 ? `${n} contact added` : `${n} contacts added`;
}

// Contacts drawn at first; more on request, so a long book stays quick.
const PAGE = 100;

/** Named addresses: add with the look-alike check, delete, export and import. */
export function AddressBookScreen() {
  const rules = usePageRules();
  const contacts = useCoreValue(() => everyday.listContacts(), [], { reloadOnWalletChange: true });
  const [label, setLabel] = useState('');
  const [address, setAddress] = useState('');
  const [saving, setSaving] = useState(false);
  const [saveFailure, setSaveFailure] = useState<string>();
  const [paste, setPaste] = useState('');
  const [importResult, setImportResult] = useState<{ ok: boolean; text: string }>();
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(PAGE);
  const trimmed = address.trim();
  const valid = useCoreValue(() => (trimmed ? everyday.isValidAddress(trimmed) : Promise.resolve(false)), [trimmed]).value;
  const lookAlike = useCoreValue(
    () => (trimmed && valid ? everyday.detectPoisoning(trimmed) : Promise.resolve(null)),
    [trimmed, valid, contacts.value],
  ).value;
  const maxLabel = (rules as { contactLabelMaxLength?: number }).contactLabelMaxLength ?? 32;

  const save = () => {
    if (!label.trim() || !valid || saving) return;
    setSaving(true);
    setSaveFailure(undefined);
    everyday
      .addContact(label, address)
      .then(() => {
        setLabel('');
        setAddress('');
        contacts.reload();
      })
      .catch((error: Error) => setSaveFailure(error.message || 'Could not save contact.'))
      .finally(() => setSaving(false));
  };

  const runImport = (text: string) =>
    everyday.importContacts(text).then(
      (answer) => {
        setImportResult({ ok: true, text: addedText(answer.added) });
        contacts.reload();
      },
      (error: Error) => setImportResult({ ok: false, text: error.message || 'Import failed' }),
    );

  const importFromFile = () => {
    setImportResult(undefined);
    everyday.openTextFile('Import address book').then(
      (file) => {
        if (file) void runImport(file.text);
      },
      (error: Error) => setImportResult({ ok: false, text: error.message || 'Import failed' }),
    );
  };

  const all = contacts.value ?? [];
  const needle = search.trim().toLowerCase();
  const shown = needle
    ? all.filter((c) => c.label.toLowerCase().includes(needle) || c.address.toLowerCase().includes(needle))
    : all;
  return (
    <PageContainer id="address-book-screen">
      <PageHeader title="Address book" back />
      <section class="tl-card tl-form" id="contact-form">
        <strong>Add contact</strong>
        <Input label="Label" name="contact-label" placeholder="e.g. Treasury" value={label} maxLength={maxLabel} onInput={setLabel} />
        <Input label="Address" name="contact-address" placeholder="0x…" mono value={address} onInput={setAddress} onSubmit={save} />
        {trimmed && valid === false ? <WarningCard severity="warning" title="Invalid address" detail="Enter a valid 0x address." /> : null}
        {valid && lookAlike ? (
          <WarningCard
            severity="critical"
            title="Possible address poisoning"
            detail={`This address mimics the start/end of saved contact "${lookAlike.label}" but is different. Verify every character.`}
          />
        ) : null}
        <Button id="contact-save" label="Save contact" disabled={!label.trim() || !valid || saving} onPress={save} />
        {saveFailure ? <WarningCard severity="warning" title="Couldn't save" detail={saveFailure} /> : null}
      </section>
      <section class="tl-card tl-form" id="contact-transfer">
        <strong>Export and import</strong>
        <p class="text-tl-mist tl-caption">
          Labels and addresses only, as JSON. Use it to move the address book to the extension or another device; it never
          contains keys.
        </p>
        <div class="tl-two-buttons">
          <Button
            id="contacts-export"
            label="Export JSON"
            variant="secondary"
            icon={<FileDown size={18} />}
            onPress={() => void everyday.exportContacts().then((text) => saveTextFile('taloxen-address-book.json', text, 'Save address book'))}
          />
          <Button id="contacts-import-file" label="Import file" variant="secondary" icon={<FileUp size={18} />} onPress={importFromFile} />
        </div>
        <Input label="Paste an exported address book here" name="contacts-paste" multiline value={paste} onInput={setPaste} />
        <Button
          id="contacts-import"
          label="Import JSON"
          variant="secondary"
          disabled={!paste.trim()}
          onPress={() => {
            setImportResult(undefined);
            const text = paste;
            setPaste('');
            void runImport(text);
          }}
        />
        {importResult ? (
          <WarningCard severity={importResult.ok ? 'info' : 'warning'} title={importResult.ok ? importResult.text : 'Import failed'} detail={importResult.ok ? undefined : importResult.text} />
        ) : null}
      </section>
      <h2 class="tl-section-title" id="contacts-count">
        Saved ({all.length})
      </h2>
      {all.length > 8 ? <Input label="Search" name="contacts-search" value={search} onInput={setSearch} /> : null}
      {contacts.value && all.length === 0 ? (
        <p class="text-tl-mist tl-caption">No saved contacts yet. Added addresses are stored locally on this device only.</p>
      ) : null}
      {shown.length ? (
        <div class="tl-card tl-list-card" id="contacts-list">
          {shown.slice(0, limit).map((c) => (
            <div class="tl-list-row" data-contact-id={c.id} data-address={c.address}>
              <span class="tl-row-text">
                <span class="tl-row-label">{c.label}</span>
                <span class="tl-row-detail tl-mono-small" title={c.address}>
                  {contactAddress(c.address)}
                </span>
              </span>
              <button
                type="button"
                class="tl-icon-button"
                aria-label={`Delete ${c.label}`}
                title="Delete"
                onClick={() => void everyday.removeContact(c.id).then(() => contacts.reload())}
              >
                <Trash2 size={18} />
              </button>
            </div>
          ))}
        </div>
      ) : null}
      {shown.length > limit ? (
        <button type="button" class="tl-link-button" onClick={() => setLimit((n) => n + PAGE)}>
          Show more
        </button>
      ) : null}
      <p class="text-tl-mist tl-caption">Poisoning check compares the visible start and end of each address.</p>
    </PageContainer>
  );
}
