import { Archive, Activity, Copy, FolderArchive, FolderTree, Globe, HeartPulse, LayoutDashboard, RefreshCw, Search, Settings } from '../icons';

export type ScreenId =
  | 'dashboard'
  | 'explorer'
  | 'vault'
  | 'archive'
  | 'duplicates'
  | 'browsers'
  | 'health'
  | 'pulse'
  | 'settings';

const navEntries = [
  { id: 'dashboard', label: 'Dashboard', Icon: LayoutDashboard, shortcut: '⌘1' },
  { id: 'explorer', label: 'Explorer', Icon: FolderTree, shortcut: '⌘2' },
  { id: 'vault', label: 'Recovery Vault', Icon: Archive, shortcut: '⌘3' },
  { id: 'archive', label: 'Smart Archive', Icon: FolderArchive, shortcut: '⌘4' },
  { id: 'duplicates', label: 'Duplicates', Icon: Copy },
  { id: 'browsers', label: 'Browsers', Icon: Globe },
  { id: 'health', label: 'Mac Health', Icon: Activity },
  { id: 'pulse', label: 'Live Pulse', Icon: HeartPulse },
] as const;

interface SidebarProps {
  activeScreen: ScreenId;
  hasResult: boolean;
  scanning: boolean;
  onNavigate: (screen: ScreenId) => void;
  onScan: () => void;
}

export function Sidebar({ activeScreen, hasResult, scanning, onNavigate, onScan }: SidebarProps) {
  const entry = (id: ScreenId, label: string, Icon: typeof Settings, shortcut?: string) => (
    <button
      key={id}
      className={`nav-btn${activeScreen === id ? ' active' : ''}`}
      disabled={id === 'explorer' && !hasResult}
      onClick={() => onNavigate(id)}
    >
      <Icon size={18} />
      <span className="nav-label">{label}</span>
      {shortcut && <span className="nav-shortcut">{shortcut}</span>}
    </button>
  );
  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <h1>Quorvane</h1>
        <span className="brand-sub">Diagnose Before You Act</span>
      </div>
      <nav className="sidebar-nav">
        {navEntries.map((e) => entry(e.id, e.label, e.Icon, 'shortcut' in e ? e.shortcut : undefined))}
        <div className="nav-divider" />
        {entry('settings', 'Settings', Settings, '⌘,')}
      </nav>
      {hasResult && (
        <div className="sidebar-footer">
          <button className="rescan-btn" disabled={scanning} onClick={onScan}>
            <RefreshCw size={14} className={scanning ? 'spinning' : undefined} />
            <span>{scanning ? 'Scanning...' : 'Rescan'}</span>
            <span className="nav-shortcut">⌘R</span>
          </button>
        </div>
      )}
    </aside>
  );
}

export function ScanPrompt({ onScan }: { onScan: () => void }) {
  return (
    <div className="scan-prompt">
      <div className="scan-prompt-inner">
        <Search size={48} strokeWidth={1.5} />
        <h2>Ready to Diagnose Your Storage</h2>
        <p>
          Quorvane will scan your Mac to find where space is being used and what's safe to reclaim. Nothing will be
          deleted without your approval.
        </p>
        <button className="scan-btn" onClick={onScan}>
          Start Deep Scan
        </button>
        <div className="scan-features">
          <span>✓ No sudo required</span>
          <span>✓ Nothing deleted</span>
          <span>✓ Data stays local</span>
        </div>
      </div>
    </div>
  );
}

export function ScanningPanel() {
  return (
    <div className="scan-prompt">
      <div className="scan-prompt-inner">
        <div className="spinner" />
        <h2>Scanning Your Storage...</h2>
        <p>Analyzing Applications, Documents, Downloads, Library, Developer folders, Docker, and Caches.</p>
        <div className="scan-progress-dots">
          <span className="dot dot-1" />
          <span className="dot dot-2" />
          <span className="dot dot-3" />
        </div>
      </div>
    </div>
  );
}

export function ScanErrorBanner({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div className="error-banner">
      <span>Scan Error: {error}</span>
      <button onClick={onRetry}>Retry</button>
    </div>
  );
}

export function ExplorerViewToggle({ showTreemap, onChange }: { showTreemap: boolean; onChange: (v: boolean) => void }) {
  return (
    <div className="explorer-view-toggle">
      <button className={`toggle-btn${!showTreemap ? ' active' : ''}`} onClick={() => onChange(false)}>
        List View
      </button>
      <button className={`toggle-btn${showTreemap ? ' active' : ''}`} onClick={() => onChange(true)}>
        Treemap View
      </button>
    </div>
  );
}
