import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { withPageStyles } from '../test/styleSheet';
import { formatUptime, spaceChangeText } from '../pulse';
import { LiveDot, LivePulseView, snapshotArgs } from './LivePulse';
import { MacHealthView } from './MacHealth';
import { BrowserCachesView, DuplicatesView } from './ProbeScreens';

vi.mock('../bridge', () => import('../test/fakeBridge'));

beforeEach(() => fake.reset());

describe('Duplicates and Browser Caches', () => {
  it('shows the header only until a search answers, then the groups with keep and remove', async () => {
    let answer: unknown = [];
    fake.commands.detect_duplicates = () => answer;
    render(<DuplicatesView />);
    expect(document.querySelector('.duplicates-empty')).toBeNull();
    fireEvent.click(screen.getByText('Find Duplicates'));
    expect(await screen.findByText('No duplicate files found. Your storage is clean!')).toBeTruthy();
    answer = [{ file_name: 'a.mov', count: 3, total_wasted: 20_971_520, paths: ['/d/a.mov', '/e/a.mov', '/f/a.mov'] }];
    fireEvent.click(screen.getByText('Find Duplicates'));
    expect(await screen.findByText('1 duplicate groups')).toBeTruthy();
    expect(screen.getByText('20.0 MB wasted')).toBeTruthy();
    expect([...document.querySelectorAll('.dupe-path')].map((e) => e.textContent)).toEqual(['📁 Keep: /d/a.mov', '🗑 Remove: /e/a.mov', '🗑 Remove: /f/a.mov']);
  });

  it('shows the clean command whole, wrapping it instead of cutting it off', async () => {
    const command = 'rm -rf ~/Library/Application\\ Support/Google/Chrome/Default/Cache';
    fake.commands.detect_browser_caches = () => [{ browser: 'Chrome Cache Data', size_bytes: 5 * 1024 ** 3, path: '/h/c', clean_command: command }];
    const unstyle = withPageStyles();
    try {
      render(<BrowserCachesView />);
      fireEvent.click(screen.getByText('Detect Caches'));
      const code = (await screen.findByText(command)) as HTMLElement;
      expect(code.className).toBe('browser-command');
      const style = getComputedStyle(code);
      expect(style.textOverflow).not.toBe('ellipsis');
      expect(style.whiteSpace).not.toBe('nowrap');
      expect(style.overflow).not.toBe('hidden');
      expect(style.overflowWrap).toBe('anywhere');
    } finally {
      unstyle();
    }
  });

  it('keeps its form and says nothing when the probe fails', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.commands.detect_browser_caches = () => Promise.reject('boom');
    render(<BrowserCachesView />);
    fireEvent.click(screen.getByText('Detect Caches'));
    await waitFor(() => expect(err).toHaveBeenCalledWith('boom'));
    err.mockRestore();
    expect(document.querySelector('.browsers-empty')).toBeNull();
    expect((screen.getByText('Detect Caches') as HTMLButtonElement).disabled).toBe(false);
  });
});

const battery = { health_grade: 'Good', recommendation: 'Fine.', current_charge_percent: 80, max_capacity_percent: 95, cycle_count: 12, condition: 'Normal', is_charging: false };
const memory = { pressure: 'Low', used_bytes: 4 * 1024 ** 3, total_bytes: 16 * 1024 ** 3, top_consumers: [{ name: 'chrome', memory_bytes: 1024 ** 3 }] };

function healthCommands() {
  fake.commands.get_battery_info = () => battery;
  fake.commands.get_memory_info = () => memory;
  fake.commands.get_startup_items = () => [
    { name: 'Updater', item_type: 'Registry', reason: 'Third-party', necessary: false },
    { name: 'Security', item_type: 'Registry', reason: 'System', necessary: true },
  ];
  fake.commands.find_large_files = () => [];
  fake.commands.find_old_apps = () => [];
  fake.commands.scan_privacy = () => [
    { app: 'Chrome', description: 'Cookies', size_bytes: 1024, risk_level: 'High' },
    { app: 'Edge', description: 'History', size_bytes: 2048, risk_level: 'Medium' },
  ];
  fake.commands.get_network_connections = () => [];
}

describe('MacHealthView', () => {
  it('asks the seven probes in order and sums them up', async () => {
    healthCommands();
    render(<MacHealthView />);
    expect(screen.getByText('Analyzing system health...')).toBeTruthy();
    expect(await screen.findByText('Startup Items: 2')).toBeTruthy();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['get_battery_info', {}],
      ['get_memory_info', {}],
      ['get_startup_items', {}],
      ['find_large_files', { minSizeMb: 100 }],
      ['find_old_apps', { daysThreshold: 90 }],
      ['scan_privacy', {}],
      ['get_network_connections', {}],
    ]);
    expect(screen.getByText('1 third-party items slowing boot')).toBeTruthy();
    expect(screen.getByText('1 high-risk tracking items')).toBeTruthy();
    expect(screen.getByText('0 B in large files')).toBeTruthy();
    expect(screen.getByText('4.0 GB of 16.0 GB used')).toBeTruthy();
    fireEvent.click(screen.getByText('Startup'));
    expect(document.querySelectorAll('.health-row-warn')).toHaveLength(1);
    fireEvent.click(screen.getByText('Battery'));
    expect(screen.getByText('🔋 On Battery')).toBeTruthy();
    fireEvent.click(screen.getByText('Privacy'));
    expect(document.querySelector('.health-risk-medium')!.textContent).toContain('Edge — History');
  });

  it('lines up the address column whatever the length of each state', async () => {
    healthCommands();
    fake.commands.get_network_connections = () => [
      { process_name: 'chrome.exe', pid: 1, remote_address: '142.250.74.46:443', status: 'ESTABLISHED' },
      { process_name: 'svchost.exe', pid: 2, remote_address: '0.0.0.0:0', status: 'LISTENING' },
    ];
    const unstyle = withPageStyles();
    try {
      render(<MacHealthView />);
      fireEvent.click(await screen.findByText('Network'));
      await screen.findByText('Active Network Connections (2)');
      const rows = [...document.querySelectorAll('.health-list .health-row')];
      expect(rows.map((r) => [...r.children].map((c) => c.className))).toEqual([
        ['health-row-name', 'health-row-addr', 'health-row-status'],
        ['health-row-name', 'health-row-addr', 'health-row-status'],
      ]);
      // The name and the address share the free width equally, and the state
      // takes a width of its own that its text does not change: so the
      // address starts at the same place in every row.
      for (const row of rows) {
        const [name, addr, status] = [...row.children].map((c) => getComputedStyle(c));
        for (const share of [name, addr]) {
          expect(share.flexGrow).toBe('1');
          expect(share.flexBasis).toMatch(/^0(%|px)?$/);
        }
        expect(status.flexGrow).toBe('0');
        expect(status.flexShrink).toBe('0');
        expect(status.flexBasis).toMatch(/^\d+(\.\d+)?(px|em|rem|ch)$/);
        expect(status.whiteSpace).toBe('nowrap');
      }
    } finally {
      unstyle();
    }
  });

  it('stores nothing when one probe fails', async () => {
    healthCommands();
    fake.commands.scan_privacy = () => Promise.reject('walk failed');
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<MacHealthView />);
    await waitFor(() => expect(screen.queryByText('Analyzing system health...')).toBeNull());
    err.mockRestore();
    expect(document.querySelector('.health-overview')).toBeNull();
    fireEvent.click(screen.getByText('Startup'));
    expect(screen.getByText('Startup Items (0)')).toBeTruthy();
  });
});

describe('Live Pulse', () => {
  it('blinks the LIVE dot from a timer, twice a cycle, with no CSS animation running', () => {
    vi.useFakeTimers();
    const unstyle = withPageStyles();
    try {
      render(<LiveDot />);
      const dot = document.querySelector('.pulse-live-dot') as HTMLElement;
      const style = getComputedStyle(dot);
      expect([style.animationName, style.animation].filter((v) => v && v !== 'none')).toEqual([]);
      const seen: string[] = [];
      for (let i = 0; i < 5; i++) {
        seen.push(dot.style.opacity);
        act(() => vi.advanceTimersByTime(750));
      }
      expect(seen).toEqual(['1', '0.3', '1', '0.3', '1']);
    } finally {
      unstyle();
      vi.useRealTimers();
    }
  });


  it('formats uptime and the weekly space change', () => {
    expect([0, 59, 3600, 86_399, 86_400, 90_061].map(formatUptime)).toEqual(['0h 0m', '0h 0m', '1h 0m', '23h 59m', '1d 0h', '1d 1h']);
    expect([0, -1_610_612_736, -10_000_000].map(spaceChangeText)).toEqual(['+0.0 GB', '-1.5 GB', '-0.0 GB']);
  });

  const pulse = (cpu: number) => ({
    overall_state: 'Working',
    uptime_seconds: 3600,
    plain_english: 'Your computer is working.',
    cpu_usage_percent: cpu,
    memory_pressure_percent: 40,
    disk_read_bytes_sec: 0,
    disk_write_bytes_sec: 1024,
    cpu_temperature_celsius: null,
    thermal_state: 'Unknown',
    fan_speed_rpm: null,
    top_cpu_processes: [],
  });

  it('snapshot arguments carry zero disks, no temperature and an empty top process', () => {
    expect(snapshotArgs(pulse(12))).toEqual({
      cpuPercent: 12,
      memoryPercent: 40,
      diskFreeBytes: 0,
      diskUsedBytes: 0,
      temperatureCelsius: null,
      topProcess: '',
      topProcessCpu: 0,
      overallState: 'Working',
    });
  });

  it('reads the pulse at opening and every 10 s, records a snapshot, and shows history from 3 samples', async () => {
    vi.useFakeTimers();
    try {
      let cpu = 10;
      fake.commands.get_system_pulse = () => pulse(cpu++);
      fake.commands.get_proactive_alerts = () => [{ title: 'Disk', severity: 'warning', message: 'Low.', suggestion: 'Clean.' }];
      fake.commands.get_weekly_digest = () => ({ plain_english: 'A calm week.', total_snapshots: 0, avg_cpu_percent: 0, peak_cpu_percent: 0, avg_memory_percent: 0, heaviest_app: '', most_common_state: '', disk_space_change_bytes: 0, alerts: [] });
      fake.commands.what_changed_since_yesterday = () => ({ plain_english: 'Nothing new.', new_large_files: [] });
      fake.commands.get_predictive_insights = () => [];
      fake.commands.why_is_my_computer_slow = () => Promise.reject('x');
      render(<LivePulseView />);
      expect(screen.getByText("Reading your computer's vitals...")).toBeTruthy();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(fake.names().slice(0, 6)).toEqual([
        'get_system_pulse',
        'get_system_pulse',
        'get_proactive_alerts',
        'get_weekly_digest',
        'what_changed_since_yesterday',
        'get_predictive_insights',
      ]);
      expect(fake.callsOf('record_health_snapshot')).toHaveLength(1);
      expect(screen.getByText('Up 1h 0m')).toBeTruthy();
      expect(screen.getByText('⚡ Heads Up')).toBeTruthy();
      // The chart's place is kept until its third sample.
      expect(document.querySelector('.pulse-history .spark-waiting')!.textContent).toBe('Collecting samples…');
      expect(document.querySelectorAll('.spark-bar-group')).toHaveLength(0);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(20_000);
      });
      expect(document.querySelectorAll('.spark-bar-group')).toHaveLength(3);
      expect(document.querySelectorAll('.pulse-vital')).toHaveLength(3);
      fireEvent.click(screen.getByText('📊 Show Weekly Report'));
      expect(screen.getByText('A calm week.')).toBeTruthy();
      expect(document.querySelector('.digest-stats-grid')).toBeNull();
      fireEvent.click(screen.getByText('🤔 Why is my computer slow?'));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(document.querySelector('.slow-no')!.textContent).toBe("Couldn't diagnose right now. Try again in a moment.");
      await act(async () => {
        await vi.advanceTimersByTimeAsync(280_000);
      });
      expect(fake.callsOf('record_health_snapshot')).toHaveLength(2);
      expect(document.querySelectorAll('.spark-bar-group')).toHaveLength(30);
    } finally {
      vi.useRealTimers();
    }
  });

  it('is drawn once the reports answered, with the chart in its place, so nothing moves under the pointer', async () => {
    vi.useFakeTimers();
    try {
      let answerAlerts: (v: unknown) => void = () => undefined;
      fake.commands.get_system_pulse = () => pulse(10);
      fake.commands.get_proactive_alerts = () => new Promise((res) => (answerAlerts = res));
      render(<LivePulseView />);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      // The pulse is in, the reports not yet: no button is drawn to be pushed down later.
      expect(screen.getByText("Reading your computer's vitals...")).toBeTruthy();
      expect(screen.queryByText('🤔 Why is my computer slow?')).toBeNull();
      await act(async () => {
        answerAlerts([{ title: 'Disk', severity: 'warning', message: 'Low.', suggestion: 'Clean.' }]);
        await vi.advanceTimersByTimeAsync(0);
      });
      const order = () => [...document.querySelectorAll('.live-pulse > *')].map((e) => e.className);
      const drawn = order();
      expect(drawn).toContain('pulse-history');
      expect(drawn.indexOf('pulse-history')).toBeLessThan(drawn.indexOf('pulse-slow-section'));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(20_000);
      });
      // The third sample fills the chart; no block came or went above the buttons.
      expect(document.querySelectorAll('.spark-bar-group')).toHaveLength(3);
      expect(order()).toEqual(drawn);
    } finally {
      vi.useRealTimers();
    }
  });

  it('caps a history bar at the chart height, keeps the 2 % floor and the true value in the title', async () => {
    vi.useFakeTimers();
    try {
      // [cpu, memory] per call; the second call is the snapshot's own reading.
      const readings = [[130, 250], [1, 1], [0, 50], [55, 0]];
      let n = 0;
      fake.commands.get_system_pulse = () => {
        const [cpu, mem] = readings[n++];
        return { ...pulse(cpu), memory_pressure_percent: mem };
      };
      render(<LivePulseView />);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(20_000);
      });
      const cpu = [...document.querySelectorAll<HTMLElement>('.spark-cpu')];
      const mem = [...document.querySelectorAll<HTMLElement>('.spark-mem')];
      expect(cpu.map((b) => b.style.height)).toEqual(['100%', '2%', '55%']);
      expect(cpu.map((b) => b.title)).toEqual(['CPU: 130%', 'CPU: 0%', 'CPU: 55%']);
      expect(mem.map((b) => b.style.height)).toEqual(['100%', '50%', '2%']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the error form when the first reading fails, and retries', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.commands.get_system_pulse = () => Promise.reject('no wmic');
    render(<LivePulseView />);
    expect(await screen.findByText('Could not read system vitals. Try again.')).toBeTruthy();
    fake.commands.get_system_pulse = () => pulse(5);
    fireEvent.click(screen.getByText('Retry'));
    expect(await screen.findByText('Your computer is working.')).toBeTruthy();
    err.mockRestore();
  });
});
