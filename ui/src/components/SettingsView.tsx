import { useState, type ReactNode } from 'react';
import { Clock, FolderArchive, Info, Shield } from '../icons';
import { retentionChoices, thresholdChoices, type AppSettings } from '../settings';

export const APP_VERSION = '0.1.0';

type SwitchKey = 'autoScanOnLaunch' | 'showProtectedItems' | 'archiveVerification';

function Row({ label, hint, children }: { label: string; hint: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-info">
        <label>{label}</label>
        <p className="settings-hint">{hint}</p>
      </div>
      {children}
    </div>
  );
}

function Section({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <div className="settings-section">
      <div className="settings-section-header">
        {icon}
        <h3>{title}</h3>
      </div>
      {children}
    </div>
  );
}

export function SettingsView({ settings, onSave }: { settings: AppSettings; onSave: (s: AppSettings) => void }) {
  // A working copy: nothing reaches the saved settings before "Save Settings".
  const [draft, setDraft] = useState<AppSettings>(() => ({ ...settings }));

  const select = (key: 'defaultRetentionDays' | 'minSizeThresholdMB', options: number[], unit: string, label: string) => (
    <select
      aria-label={label}
      value={String(draft[key])}
      onChange={(e) => setDraft((d) => ({ ...d, [key]: Number(e.target.value) }))}
    >
      {options.map((o) => (
        <option key={o} value={String(o)}>
          {o} {unit}
        </option>
      ))}
    </select>
  );

  const toggle = (key: SwitchKey, label: string) => (
    <label className="toggle">
      <input
        type="checkbox"
        aria-label={label}
        checked={draft[key]}
        onChange={(e) => setDraft((d) => ({ ...d, [key]: e.target.checked }))}
      />
      <span className="toggle-slider" />
    </label>
  );

  return (
    <div className="settings">
      <div className="settings-header">
        <h2>Settings</h2>
        <p className="settings-subtitle">Configure how Quorvane behaves</p>
      </div>
      <div className="settings-sections">
        <Section icon={<Clock size={18} />} title="Recovery Vault">
          <Row label="Default Retention Period" hint="How long items stay in the vault before permanent deletion">
            {select('defaultRetentionDays', retentionChoices, 'days', 'Default Retention Period')}
          </Row>
        </Section>
        <Section icon={<Shield size={18} />} title="Scanning">
          <Row label="Minimum Size Threshold" hint="Items smaller than this won't appear in scan results">
            {select('minSizeThresholdMB', thresholdChoices, 'MB', 'Minimum Size Threshold')}
          </Row>
          <Row label="Show Protected Items" hint="Display system-protected items in the explorer (read-only)">
            {toggle('showProtectedItems', 'Show Protected Items')}
          </Row>
          <Row label="Auto-scan on Launch" hint="Automatically start a storage scan when Quorvane opens">
            {toggle('autoScanOnLaunch', 'Auto-scan on Launch')}
          </Row>
        </Section>
        <Section icon={<FolderArchive size={18} />} title="Smart Archive">
          <Row label="Verify Archive Copies" hint="Compare file sizes after copying to ensure data integrity">
            {toggle('archiveVerification', 'Verify Archive Copies')}
          </Row>
        </Section>
        <Section icon={<Info size={18} />} title="About">
          <div className="settings-about">
            <p>
              <strong>Quorvane</strong> v{APP_VERSION}
            </p>
            <p>Diagnose before you act.</p>
            <p className="settings-hint">
              Built with C++, GTK, WebKitGTK and React.
              <br />
              Your data never leaves your machine.
            </p>
          </div>
        </Section>
      </div>
      <div className="settings-footer">
        <button className="settings-save-btn" onClick={() => onSave({ ...draft })}>
          Save Settings
        </button>
      </div>
    </div>
  );
}
