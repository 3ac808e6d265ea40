import { useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { countOf, formatBytes } from '../format';
import { Activity, Battery, Clock, Cpu, HardDrive, Shield, Wifi } from '../icons';
import type { LargeFile } from '../types';
import { useAlive } from './ProbeScreens';
import { LeftOutNote } from './LeftOutNote';

interface BatteryInfo {
  health_grade: string;
  recommendation: string;
  current_charge_percent: number;
  max_capacity_percent: number;
  cycle_count: number;
  condition: string;
  is_charging: boolean;
}
interface MemoryInfo {
  pressure: string;
  used_bytes: number;
  total_bytes: number;
  top_consumers: { name: string; memory_bytes: number }[];
}
interface StartupItem {
  name: string;
  item_type: string;
  reason: string;
  necessary: boolean;
}
interface NetworkConnection {
  process_name: string;
  remote_address: string;
  status: string;
}
interface PrivacyItem {
  app: string;
  description: string;
  size_bytes: number;
  risk_level: string;
}
interface OldApp {
  name: string;
  size_bytes: number;
  last_opened_days: number;
  recommendation: string;
}

interface HealthData {
  battery: BatteryInfo;
  memory: MemoryInfo;
  startup: StartupItem[];
  large: LargeFile[];
  oldApps: OldApp[];
  privacy: PrivacyItem[];
  network: NetworkConnection[];
}

const tabs = [
  { id: 'overview', label: 'Overview', Icon: Activity },
  { id: 'startup', label: 'Startup', Icon: Clock },
  { id: 'memory', label: 'Memory', Icon: Cpu },
  { id: 'battery', label: 'Battery', Icon: Battery },
  { id: 'network', label: 'Network', Icon: Wifi },
  { id: 'privacy', label: 'Privacy', Icon: Shield },
  { id: 'largefiles', label: 'Large Files', Icon: HardDrive },
  { id: 'oldapps', label: 'Old Apps', Icon: HardDrive },
];

/** The seven probes, asked together; any failure voids the whole load. */
export async function loadHealthData(): Promise<HealthData> {
  const [battery, memory, startup, large, oldApps, privacy, network] = await Promise.all([
    invoke<BatteryInfo>('get_battery_info', {}),
    invoke<MemoryInfo>('get_memory_info', {}),
    invoke<StartupItem[]>('get_startup_items', {}),
    invoke<LargeFile[]>('find_large_files', { minSizeMb: 100 }),
    invoke<OldApp[]>('find_old_apps', { daysThreshold: 90 }),
    invoke<PrivacyItem[]>('scan_privacy', {}),
    invoke<NetworkConnection[]>('get_network_connections', {}),
  ]);
  return { battery, memory, startup, large, oldApps, privacy, network };
}

function Panel({ title, sub, children }: { title: string; sub?: string; children?: ReactNode }) {
  return (
    <div className="health-list">
      <h3>{title}</h3>
      {sub && <p className="health-sub">{sub}</p>}
      {children}
    </div>
  );
}

function Card({ icon, title, text }: { icon: ReactNode; title: string; text: string }) {
  return (
    <div className="health-card">
      {icon}
      <div>
        <strong>{title}</strong>
        <p>{text}</p>
      </div>
    </div>
  );
}

export function MacHealthView() {
  const alive = useAlive();
  const [tab, setTab] = useState('overview');
  const [data, setData] = useState<HealthData | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    loadHealthData().then(
      (d) => {
        if (alive.current) setData(d);
      },
      (err) => console.error(err),
    ).finally(() => {
      if (alive.current) setLoading(false);
    });
  }, [alive]);

  const d = data;
  const startup = d?.startup ?? [];
  const large = d?.large ?? [];
  const oldApps = d?.oldApps ?? [];
  const privacy = d?.privacy ?? [];
  const network = d?.network ?? [];

  let body: ReactNode = null;
  if (loading) body = <div className="loading">Analyzing system health...</div>;
  else if (tab === 'overview' && d?.battery && d.memory) {
    body = (
      <div className="health-overview">
        <Card icon={<Battery size={18} />} title={`Battery: ${d.battery.health_grade}`} text={d.battery.recommendation} />
        <Card
          icon={<Cpu size={18} />}
          title={`Memory: ${d.memory.pressure}`}
          text={`${formatBytes(d.memory.used_bytes)} of ${formatBytes(d.memory.total_bytes)} used`}
        />
        <Card
          icon={<Clock size={18} />}
          title={`Startup Items: ${startup.length}`}
          text={`${startup.filter((s) => !s.necessary).length} third-party items slowing boot`}
        />
        <Card icon={<Wifi size={18} />} title={`Network: ${network.length} connections`} text={`${network.length} apps communicating right now`} />
        <Card
          icon={<Shield size={18} />}
          title={`Privacy: ${countOf(privacy.length, 'item')}`}
          text={`${privacy.filter((p) => p.risk_level === 'High').length} high-risk tracking items`}
        />
        <Card
          icon={<HardDrive size={18} />}
          title={`Large Files: ${large.length}`}
          text={`${formatBytes(large.reduce((s, f) => s + f.size_bytes, 0))} in large files`}
        />
      </div>
    );
  } else if (tab === 'startup') {
    body = (
      <Panel title={`Startup Items (${startup.length})`}>
        {startup.map((s, i) => (
          <div className={`health-row${s.necessary ? '' : ' health-row-warn'}`} key={i}>
            <span className="health-row-name">{s.name}</span>
            <span className="health-row-type">{s.item_type}</span>
            <span className="health-row-reason">{s.reason}</span>
          </div>
        ))}
      </Panel>
    );
  } else if (tab === 'memory' && d?.memory) {
    body = (
      <Panel title={`Memory Pressure: ${d.memory.pressure}`} sub={`${formatBytes(d.memory.used_bytes)} used of ${formatBytes(d.memory.total_bytes)}`}>
        {d.memory.top_consumers.map((p, i) => (
          <div className="health-row" key={i}>
            <span className="health-row-name">{p.name}</span>
            <span className="health-row-size">{formatBytes(p.memory_bytes)}</span>
          </div>
        ))}
      </Panel>
    );
  } else if (tab === 'battery' && d?.battery) {
    const b = d.battery;
    body = (
      <Panel title={`Battery Health: ${b.health_grade}`}>
        <div className="battery-stats">
          <span>Charge: {b.current_charge_percent}%</span>
          <span>Capacity: {b.max_capacity_percent}%</span>
          <span>Cycles: {b.cycle_count}</span>
          <span>Condition: {b.condition}</span>
          <span>{b.is_charging ? '⚡ Charging' : '🔋 On Battery'}</span>
        </div>
        <p className="health-recommendation">{b.recommendation}</p>
      </Panel>
    );
  } else if (tab === 'network') {
    body = (
      <Panel title={`Active Network Connections (${network.length})`}>
        {network.map((c, i) => (
          <div className="health-row" key={i}>
            <span className="health-row-name">{c.process_name}</span>
            <span className="health-row-addr">{c.remote_address}</span>
            <span className="health-row-status">{c.status}</span>
          </div>
        ))}
      </Panel>
    );
  } else if (tab === 'privacy') {
    body = (
      <Panel title={`Privacy Items (${privacy.length})`}>
        {privacy.map((p, i) => (
          <div className={`health-row health-risk-${p.risk_level.toLowerCase()}`} key={i}>
            <span className="health-row-name">
              {p.app} — {p.description}
            </span>
            <span className="health-row-size">{formatBytes(p.size_bytes)}</span>
            <span className="health-row-risk">{p.risk_level}</span>
          </div>
        ))}
      </Panel>
    );
  } else if (tab === 'largefiles') {
    body = (
      <Panel title={`Largest Files (${large.length})`}>
        <LeftOutNote commands={['find_large_files']} />
        {large.map((f, i) => (
          <div className="health-row" key={i}>
            <span className="health-row-name">{f.name}</span>
            <span className="health-row-type">{f.file_type}</span>
            <span className="health-row-size">{formatBytes(f.size_bytes)}</span>
            <span className="health-row-days">{f.last_accessed_days}d ago</span>
          </div>
        ))}
      </Panel>
    );
  } else if (tab === 'oldapps') {
    body = (
      <Panel title={`Old Applications (${oldApps.length})`}>
        {oldApps.map((a, i) => (
          <div className="health-row" key={i}>
            <span className="health-row-name">{a.name}</span>
            <span className="health-row-size">{formatBytes(a.size_bytes)}</span>
            <span className="health-row-days">{a.last_opened_days}d since opened</span>
            <span className="health-row-rec">{a.recommendation}</span>
          </div>
        ))}
      </Panel>
    );
  }

  return (
    <div className="mac-health">
      <div className="health-tabs">
        {tabs.map(({ id, label, Icon }) => (
          <button key={id} className={`health-tab${tab === id ? ' active' : ''}`} onClick={() => setTab(id)}>
            <Icon size={14} /> {label}
          </button>
        ))}
      </div>
      {body}
    </div>
  );
}
