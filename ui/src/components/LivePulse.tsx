import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { formatBytes } from '../format';
import { Activity, Clock, Cpu, HardDrive, Thermometer, Wind, Zap } from '../icons';
import { activityLevelColor, fixed, formatUptime, loadColor, spaceChangeText, thermalStateColor } from '../pulse';
import { useAlive } from './ProbeScreens';

interface SystemPulse {
  overall_state: string;
  uptime_seconds: number;
  plain_english: string;
  cpu_usage_percent: number;
  memory_pressure_percent: number;
  disk_read_bytes_sec: number;
  disk_write_bytes_sec: number;
  cpu_temperature_celsius: number | null;
  thermal_state: string;
  fan_speed_rpm: number | null;
  top_cpu_processes: { name: string; cpu_percent: number }[];
}
interface SlownessReport {
  is_slow: boolean;
  plain_english: string;
}
interface Insight {
  icon: string;
  title: string;
  confidence: number;
  detail: string;
}
interface Alert {
  title: string;
  severity: string;
  message: string;
  suggestion: string;
}
interface WhatChanged {
  plain_english: string;
  new_large_files: { name: string; size_bytes: number }[];
}
interface WeeklyDigest {
  plain_english: string;
  total_snapshots: number;
  avg_cpu_percent: number;
  peak_cpu_percent: number;
  avg_memory_percent: number;
  heaviest_app: string;
  most_common_state: string;
  disk_space_change_bytes: number;
  alerts: string[];
}
interface Reports {
  alerts: Alert[];
  digest: WeeklyDigest;
  changed: WhatChanged;
  insights: Insight[];
}

const POLL_MS = 10_000;
const SNAPSHOT_MS = 300_000;
const HISTORY = 30;

/** The eight arguments of a health snapshot, from a pulse of its own. */
export function snapshotArgs(p: SystemPulse) {
  const top = p.top_cpu_processes[0];
  return {
    cpuPercent: p.cpu_usage_percent,
    memoryPercent: p.memory_pressure_percent,
    diskFreeBytes: 0,
    diskUsedBytes: 0,
    temperatureCelsius: p.cpu_temperature_celsius ?? null,
    topProcess: top?.name || '',
    topProcessCpu: top?.cpu_percent || 0,
    overallState: p.overall_state,
  };
}

function Vital({ icon, caption, children }: { icon: ReactNode; caption: string; children: ReactNode }) {
  return (
    <div className="pulse-vital">
      <div className="vital-header">
        {icon} {caption}
      </div>
      {children}
    </div>
  );
}

function Bar({ value, color }: { value: number; color: string }) {
  return (
    <>
      <div className="vital-bar-container">
        <div className="vital-bar" style={{ width: `${Math.min(value, 100)}%`, background: color }} />
      </div>
      <div className="vital-value">{fixed(value, 0)}%</div>
    </>
  );
}

// The LIVE dot blinks every 1.5 s: dim for half of it, each change set by a
// timer. Painted in one pass without layers, every change of the page costs
// the web process and the program a redraw, and a CSS animation, even a
// stepped one, draws at every frame: that kept them a tenth of a core busy on
// a screen left open. Two changes a cycle stay under a fiftieth.
const DOT_STEPS = [1, 0.3];
const DOT_STEP_MS = 750;

export function LiveDot() {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const timer = window.setInterval(() => setStep((s) => (s + 1) % DOT_STEPS.length), DOT_STEP_MS);
    return () => window.clearInterval(timer);
  }, []);
  return <span className="pulse-live-dot" style={{ opacity: DOT_STEPS[step] }} />;
}

// A multi-core CPU figure can pass 100; the bar stops at the chart's top.
function sparkHeight(value: number): string {
  return `${Math.min(Math.max(value, 2), 100)}%`;
}

export function LivePulseView() {
  const alive = useAlive();
  const [pulse, setPulse] = useState<SystemPulse | null>(null);
  const [samples, setSamples] = useState<{ cpu: number; mem: number }[]>([]);
  const [first, setFirst] = useState(true);
  const [reports, setReports] = useState<Reports | null>(null);
  // The reports' blocks stand above the buttons: the screen is drawn once
  // they answered (or failed), so that none of them pushes a button down
  // under the pointer later.
  const [reportsDone, setReportsDone] = useState(false);
  const [changedOpen, setChangedOpen] = useState(false);
  const [digestOpen, setDigestOpen] = useState(false);
  const [slow, setSlow] = useState<SlownessReport | null>(null);
  const [diagnosing, setDiagnosing] = useState(false);

  const fetchPulse = useCallback(async () => {
    try {
      const p = await invoke<SystemPulse>('get_system_pulse', {});
      if (!alive.current) return;
      setPulse(p);
      setSamples((s) => [...s, { cpu: p.cpu_usage_percent, mem: p.memory_pressure_percent }].slice(-HISTORY));
    } catch (err) {
      console.error('Pulse fetch failed:', err);
    }
    if (alive.current) setFirst(false);
  }, [alive]);

  useEffect(() => {
    const recordSnapshot = async () => {
      try {
        const p = await invoke<SystemPulse>('get_system_pulse', {});
        await invoke('record_health_snapshot', snapshotArgs(p));
      } catch (err) {
        console.error('Snapshot record failed:', err);
      }
    };
    fetchPulse();
    recordSnapshot();
    Promise.all([
      invoke<Alert[]>('get_proactive_alerts', {}),
      invoke<WeeklyDigest>('get_weekly_digest', {}),
      invoke<WhatChanged>('what_changed_since_yesterday', {}),
      invoke<Insight[]>('get_predictive_insights', {}),
    ]).then(
      ([alerts, digest, changed, insights]) => {
        if (alive.current) setReports({ alerts, digest, changed, insights });
      },
      (err) => console.error('Insights load failed:', err),
    ).finally(() => {
      if (alive.current) setReportsDone(true);
    });
    const poll = window.setInterval(fetchPulse, POLL_MS);
    const snap = window.setInterval(recordSnapshot, SNAPSHOT_MS);
    return () => {
      window.clearInterval(poll);
      window.clearInterval(snap);
    };
  }, [fetchPulse, alive]);

  const diagnose = async () => {
    setDiagnosing(true);
    let report: SlownessReport;
    try {
      report = await invoke<SlownessReport>('why_is_my_computer_slow', {});
    } catch {
      report = { is_slow: false, plain_english: "Couldn't diagnose right now. Try again in a moment." };
    }
    if (!alive.current) return;
    setSlow(report);
    setDiagnosing(false);
  };

  if (first || (pulse && !reportsDone)) {
    return (
      <div className="pulse-loading">
        <div className="spinner" />
        <p>Reading your computer's vitals...</p>
      </div>
    );
  }
  if (!pulse) {
    return (
      <div className="pulse-error">
        <p>Could not read system vitals. Try again.</p>
        <button onClick={fetchPulse}>Retry</button>
      </div>
    );
  }

  const p = pulse;
  const insights = reports?.insights ?? [];
  const alerts = reports?.alerts ?? [];
  const digest = reports?.digest;
  const changed = reports?.changed;
  return (
    <div className="live-pulse">
      <div className="pulse-header">
        <span className="pulse-state-badge" style={{ background: activityLevelColor(p.overall_state) }}>
          <Activity size={14} /> {p.overall_state}
        </span>
        <LiveDot />
        <span className="pulse-live-label">Live</span>
        <span className="pulse-uptime">
          <Clock size={12} /> Up {formatUptime(p.uptime_seconds)}
        </span>
      </div>
      <div className="pulse-narrative">
        <p>{p.plain_english}</p>
      </div>
      <div className="pulse-vitals-grid">
        <Vital icon={<Cpu size={16} />} caption="CPU">
          <Bar value={p.cpu_usage_percent} color={loadColor(p.cpu_usage_percent, 80, 50)} />
        </Vital>
        <Vital icon={<Zap size={16} />} caption="Memory">
          <Bar value={p.memory_pressure_percent} color={loadColor(p.memory_pressure_percent, 85, 65)} />
        </Vital>
        <Vital icon={<HardDrive size={16} />} caption="Disk I/O">
          <div className="vital-value-text">
            ↓ {formatBytes(p.disk_read_bytes_sec)}/s · ↑ {formatBytes(p.disk_write_bytes_sec)}/s
          </div>
        </Vital>
        {!!p.cpu_temperature_celsius && (
          <Vital icon={<Thermometer size={16} />} caption="Temperature">
            <div className="vital-value-text" style={{ color: thermalStateColor(p.thermal_state) }}>
              {fixed(p.cpu_temperature_celsius, 0)}°C — {p.thermal_state}
            </div>
          </Vital>
        )}
        {!!p.fan_speed_rpm && (
          <Vital icon={<Wind size={16} />} caption="Fan">
            <div className="vital-value-text">{p.fan_speed_rpm} RPM</div>
          </Vital>
        )}
      </div>
      {/* The chart keeps its place from the first drawing: bars fill it as
          samples come, and nothing below it moves when the third arrives. */}
      <div className="pulse-history">
        <h4>Last 5 Minutes</h4>
        <div className="pulse-sparkline">
          {samples.length < 3 ? (
            <span className="spark-waiting">Collecting samples…</span>
          ) : (
            samples.map((s, i) => (
              <div className="spark-bar-group" key={i}>
                <div className="spark-bar spark-cpu" style={{ height: sparkHeight(s.cpu) }} title={`CPU: ${fixed(s.cpu, 0)}%`} />
                <div className="spark-bar spark-mem" style={{ height: sparkHeight(s.mem) }} title={`Memory: ${fixed(s.mem, 0)}%`} />
              </div>
            ))
          )}
        </div>
        <div className="spark-legend">
          <span className="spark-legend-item">
            <span className="spark-dot spark-dot-cpu" /> CPU
          </span>
          <span className="spark-legend-item">
            <span className="spark-dot spark-dot-mem" /> Memory
          </span>
        </div>
      </div>
      {p.top_cpu_processes.length > 0 && (
        <div className="pulse-processes">
          <h4>What's Using Your Computer Right Now</h4>
          <div className="process-list">
            {p.top_cpu_processes.map((proc, i) => (
              <div className="process-row" key={i}>
                <span className="process-name">{proc.name}</span>
                <div className="process-bar-container">
                  <div
                    className="process-bar"
                    style={{ width: `${Math.min(proc.cpu_percent, 100)}%`, background: proc.cpu_percent > 50 ? '#f59e0b' : '#3b82f6' }}
                  />
                </div>
                <span className="process-pct">{fixed(proc.cpu_percent, 0)}%</span>
              </div>
            ))}
          </div>
        </div>
      )}
      {insights.length > 0 && (
        <div className="pulse-insights">
          <h4>🔮 Predictions &amp; Patterns</h4>
          {insights.map((ins, i) => (
            <div className="pulse-insight-card" key={i}>
              <div className="insight-header">
                <span className="insight-icon">{ins.icon}</span>
                <span className="insight-title">{ins.title}</span>
                <span className="insight-confidence">{ins.confidence}% confidence</span>
              </div>
              <p className="insight-detail">{ins.detail}</p>
            </div>
          ))}
        </div>
      )}
      {alerts.length > 0 && (
        <div className="pulse-alerts">
          <h4>⚡ Heads Up</h4>
          {alerts.map((a, i) => (
            <div className={`pulse-alert pulse-alert-${a.severity}`} key={i}>
              <div className="pulse-alert-header">
                <span className="pulse-alert-title">{a.title}</span>
                <span className={`pulse-alert-severity severity-${a.severity}`}>{a.severity}</span>
              </div>
              <p className="pulse-alert-msg">{a.message}</p>
              <p className="pulse-alert-suggestion">💡 {a.suggestion}</p>
            </div>
          ))}
        </div>
      )}
      <div className="pulse-changed-section">
        <button className="pulse-changed-btn" onClick={() => setChangedOpen((o) => !o)}>
          🕐 {changedOpen ? 'Hide' : 'What changed since yesterday?'}
        </button>
        {changedOpen && changed && (
          <div className="pulse-changed">
            <p className="changed-narrative">{changed.plain_english}</p>
            {changed.new_large_files.length > 0 && (
              <div className="changed-files">
                <h5>New Large Files (last 24h)</h5>
                {changed.new_large_files.map((f, i) => (
                  <div className="changed-file-row" key={i}>
                    <span className="changed-file-name">{f.name}</span>
                    <span className="changed-file-size">{formatBytes(f.size_bytes)}</span>
                  </div>
                ))}
              </div>
            )}
          </div>
        )}
      </div>
      <div className="pulse-digest-section">
        <button className="pulse-digest-btn" onClick={() => setDigestOpen((o) => !o)}>
          📊 {digestOpen ? 'Hide' : 'Show'} Weekly Report
        </button>
        {digestOpen && digest && (
          <div className="pulse-digest">
            <p className="digest-narrative">{digest.plain_english}</p>
            {digest.total_snapshots > 0 && (
              <div className="digest-stats-grid">
                {(
                  [
                    ['Avg CPU', `${fixed(digest.avg_cpu_percent, 0)}%`],
                    ['Peak CPU', `${fixed(digest.peak_cpu_percent, 0)}%`],
                    ['Avg Memory', `${fixed(digest.avg_memory_percent, 0)}%`],
                    ['Heaviest App', digest.heaviest_app],
                    ['Most Common', digest.most_common_state],
                  ] as [string, string][]
                ).map(([label, value]) => (
                  <div className="digest-stat" key={label}>
                    <div className="digest-stat-label">{label}</div>
                    <div className="digest-stat-value">{value}</div>
                  </div>
                ))}
                <div className="digest-stat">
                  <div className="digest-stat-label">Space Change</div>
                  <div className={`digest-stat-value ${digest.disk_space_change_bytes >= 0 ? 'space-up' : 'space-down'}`}>
                    {spaceChangeText(digest.disk_space_change_bytes)}
                  </div>
                </div>
              </div>
            )}
            {digest.alerts.length > 0 && (
              <div className="digest-alerts">
                <h5>⚠️ This week's warnings:</h5>
                <ul>
                  {digest.alerts.map((a, i) => (
                    <li key={i}>{a}</li>
                  ))}
                </ul>
              </div>
            )}
          </div>
        )}
      </div>
      <div className="pulse-slow-section">
        <button className="pulse-slow-btn" disabled={diagnosing} onClick={diagnose}>
          {diagnosing ? 'Diagnosing...' : '🤔 Why is my computer slow?'}
        </button>
        {slow && (
          <div className={`slow-answer ${slow.is_slow ? 'slow-yes' : 'slow-no'}`}>
            <p>{slow.plain_english}</p>
          </div>
        )}
      </div>
    </div>
  );
}
