import { useEffect, useRef, useState } from 'react';
import { api } from '../api';
import {
  categoriesBySize,
  categoryLabel,
  categoryPalette,
  cleanableToday,
  deviceWord,
  explainStorageNarrative,
  gradeClass,
  greetingForHour,
  healthNarrative,
  opportunityName,
  quickCleanConfidence,
  quickCleanSet,
  quickCleanSummary,
  riskWordForConfidence,
  stateWord,
  sumBytes,
  timeEstimate,
  todaysOpportunities,
  totalRecoverable,
} from '../dashboard';
import { formatBytes } from '../format';
import { Archive, Clock, HardDrive, Shield, TriangleAlert, Zap } from '../icons';
import { itemKey } from '../items';
import type { ScanItem, ScanResult, StorageForecast } from '../types';
import { AskPanel } from './AskPanel';

interface DashboardProps {
  result: ScanResult;
  onShowWhy: () => void;
  onMoveToVault: (item: ScanItem) => void;
  onQuickClean: (items: ScanItem[]) => void;
}

function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function Dashboard({ result, onShowWhy, onMoveToVault, onQuickClean }: DashboardProps) {
  const alive = useAlive();
  const [forecast, setForecast] = useState<StorageForecast | null>(null);
  const [freed, setFreed] = useState<{ bytes: number; n: number } | null>(null);
  const [explainOpen, setExplainOpen] = useState(false);
  const previousFree = useRef(result.free_bytes);
  const freedTimer = useRef<number | undefined>(undefined);

  // Every opening, and every change of the used bytes, records a snapshot and
  // then asks for the forecast; the last reply to arrive wins. A total of 0 is
  // a drive that could not be read, not a sample: storing it would pull the
  // trend towards zero, so only the forecast of the real samples is asked for.
  useEffect(() => {
    const { used_bytes, free_bytes, total_bytes } = result;
    (async () => {
      if (total_bytes > 0) {
        try {
          await api.recordStorageSnapshot(used_bytes, free_bytes, total_bytes);
        } catch (err) {
          console.error('Failed to record storage snapshot:', err);
          return;
        }
      }
      // The sequence runs to its end even when the dashboard has closed;
      // only the reply is dropped then.
      try {
        const f = await api.getStorageForecast();
        if (alive.current) setForecast(f);
      } catch (err) {
        console.error('Failed to get storage forecast:', err);
      }
    })();
    // Only a change of used bytes starts a new sequence.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result.used_bytes]);

  useEffect(() => {
    const increase = result.free_bytes - previousFree.current;
    previousFree.current = result.free_bytes;
    if (increase <= 0) return;
    window.clearTimeout(freedTimer.current);
    // A new amount restarts the indicator's fade from the beginning.
    setFreed((f) => ({ bytes: increase, n: (f?.n ?? 0) + 1 }));
    freedTimer.current = window.setTimeout(() => setFreed(null), 3000);
  }, [result.free_bytes]);

  useEffect(() => () => window.clearTimeout(freedTimer.current), []);

  const device = deviceWord();
  const quick = quickCleanSet(result);
  const quickBytes = sumBytes(quick);
  const estimate = timeEstimate(quick.length);
  const opportunities = todaysOpportunities(result);
  const opportunityBytes = sumBytes(opportunities);
  const cleanable = cleanableToday(result);
  const categories = categoriesBySize(result.categories);
  const usedShare = result.total_bytes > 0 ? (result.used_bytes / result.total_bytes) * 100 : 0;
  const showTrend = forecast !== null && (forecast.daily_growth_bytes !== 0 || forecast.total_cleaned_bytes > 0);

  return (
    <div className="dashboard">
      <div className="greeting-section">
        <h2 className="greeting-text">
          {greetingForHour()}, your {device} is {stateWord(result.health_grade)}.
        </h2>
        <p className="greeting-summary">{quickCleanSummary(quick, estimate.long)}</p>
      </div>

      <AskPanel result={result} />

      {quick.length > 0 && (
        <div className="recommendation-banner">
          <div className="recommendation-banner-header">
            <span className="rec-badge-green">🟢 Recommended</span>
            <span className="rec-confidence">Confidence: {quickCleanConfidence(quick)}%</span>
          </div>
          <div className="recommendation-banner-body">
            <div className="rec-main-text">Safely reclaim {formatBytes(quickBytes)}</div>
            <div className="rec-details">
              {quick.length} items · Estimated time: {estimate.short} · No restart required
            </div>
          </div>
          <button className="rec-action-btn" onClick={() => onQuickClean(quick)}>
            ✨ Repair My Computer
          </button>
        </div>
      )}

      <div className="health-score-card">
        <div className={`health-score-circle ${gradeClass(result.health_grade)}`}>
          <span className={`health-grade ${gradeClass(result.health_grade)}`}>{result.health_grade}</span>
        </div>
        <div className="health-score-info">
          <div className="health-score-title">Storage Health</div>
          <p className="health-narrative">{healthNarrative(result, device)}</p>
        </div>
      </div>

      {opportunities.length > 0 && (
        <div className="opportunities-section">
          <div className="opportunities-header">
            <Zap size={18} /> Today's Opportunities
          </div>
          <div className="opportunities-list-new">
            {opportunities.map((item, i) => (
              <div className="opportunity-row" key={itemKey(item, i)}>
                <span className="opportunity-number">{i + 1}.</span>
                <div className="opportunity-details">
                  <div className="opportunity-name">{opportunityName(item)}</div>
                  <div className="opportunity-meta">
                    <span className="opportunity-recover">Recover: {formatBytes(item.size_bytes)}</span>
                    <span className="opportunity-meta-sep">|</span>
                    <span className="opportunity-risk">Risk: {riskWordForConfidence(item.confidence)}</span>
                    <span className="opportunity-meta-sep">|</span>
                    <span className="opportunity-confidence">{item.confidence}%</span>
                  </div>
                </div>
                <button className="opportunity-action-btn" onClick={() => onMoveToVault(item)}>
                  Apply
                </button>
              </div>
            ))}
          </div>
          {opportunities.length >= 2 && (
            <button className="fix-all-btn" onClick={() => onQuickClean(opportunities)}>
              Repair {opportunities.length} Items → {formatBytes(opportunityBytes)}
            </button>
          )}
        </div>
      )}

      <div className="hero-card">
        <div className="hero-header">
          <HardDrive size={24} />
          <h3>Storage Overview</h3>
          <span className="scan-time">
            <Clock size={14} /> Scanned in {(result.scan_duration_ms / 1000).toFixed(1)}s
          </span>
        </div>
        <div className="storage-bar">
          <div className="storage-used" style={{ width: `${usedShare}%` }} />
        </div>
        <div className="storage-labels">
          <span>Used: {formatBytes(result.used_bytes)}</span>
          <span>
            Free: {formatBytes(result.free_bytes)}
            {freed !== null && (
              <span className="freed-indicator" key={freed.n}>
                {' '}
                +{formatBytes(freed.bytes)} freed
              </span>
            )}
          </span>
          <span>Total: {formatBytes(result.total_bytes)}</span>
        </div>
      </div>

      {showTrend && forecast && (
        <div className="timeline-card">
          <div className="timeline-title">📈 Your {device} Over Time</div>
          <div className="timeline-stats">
            {forecast.daily_growth_bytes > 0 && (
              <span className="timeline-stat timeline-growing">
                ↑ Growing {formatBytes(Math.abs(forecast.weekly_growth_bytes))}/week
              </span>
            )}
            {forecast.daily_growth_bytes < 0 && (
              <span className="timeline-stat timeline-shrinking">
                ↓ Shrinking {formatBytes(Math.abs(forecast.weekly_growth_bytes))}/week
              </span>
            )}
            {forecast.days_until_full !== null &&
              forecast.days_until_full !== undefined &&
              forecast.days_until_full >= 1 &&
              forecast.days_until_full <= 364 && (
                <span className="timeline-stat timeline-warning">
                  ⚠️ Full in ~{forecast.days_until_full} days at this rate
                </span>
              )}
            {forecast.total_cleaned_bytes > 0 && (
              <span className="timeline-stat timeline-cleaned">
                ✨ You've cleaned {formatBytes(forecast.total_cleaned_bytes)} total ({forecast.total_cleaned_count} times)
              </span>
            )}
          </div>
        </div>
      )}

      <div className="recovery-card">
        <div className="recovery-grid">
          <div className="recovery-item safe">
            <Shield size={16} />
            <span className="recovery-label">Safe</span>
            <span className="recovery-value">{formatBytes(result.safe_recovery_bytes)}</span>
          </div>
          <div className="recovery-item review">
            <TriangleAlert size={16} />
            <span className="recovery-label">Review</span>
            <span className="recovery-value">{formatBytes(result.review_recovery_bytes)}</span>
          </div>
          <div className="recovery-item archive">
            <Archive size={16} />
            <span className="recovery-label">Archive</span>
            <span className="recovery-value">{formatBytes(result.archive_recovery_bytes)}</span>
          </div>
          <div className="recovery-item total">
            <HardDrive size={16} />
            <span className="recovery-label">Total</span>
            <span className="recovery-value">{formatBytes(totalRecoverable(result))}</span>
          </div>
        </div>
      </div>

      <div className="story-card">
        <h3 className="story-title">Where's your space going?</h3>
        <div className="space-breakdown">
          {categories.map((c, i) => (
            <div className="space-row" key={c.name}>
              <span className="story-dot" style={{ background: categoryPalette[i % categoryPalette.length] }} />
              <span className="space-row-name">{categoryLabel(c.name)}</span>
              <span className="space-row-size">{formatBytes(c.size_bytes)}</span>
            </div>
          ))}
        </div>
        {cleanable > 0 && (
          <button className="space-cleanable" onClick={onShowWhy}>
            <span className="space-cleanable-label">Things you can clean today</span>
            <span className="space-cleanable-size">{formatBytes(cleanable)}</span>
          </button>
        )}
      </div>

      <div className="explain-section">
        <button className="explain-btn" onClick={() => setExplainOpen((o) => !o)}>
          🧠 Explain My Mac
        </button>
        {explainOpen && (
          <div className="explain-content">
            <p>{explainStorageNarrative(result, device)}</p>
          </div>
        )}
      </div>
    </div>
  );
}
