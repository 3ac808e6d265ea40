import { useEffect, useRef, useState } from 'react';
import { api } from '../api';
import {
  categoriesBySize,
  categoryLabel,
  categoryPalette,
  cleanableToday,
  deviceWord,
  explainStorageNarrative,
  freeShareLow,
  gradeClass,
  greetingForHour,
  healthNarrative,
  opportunityName,
  quickCleanConfidence,
  quickCleanSet,
  quickCleanSummary,
  recoveryTiles,
  riskWordForConfidence,
  stateWord,
  sumBytes,
  timeEstimate,
  todaysOpportunities,
} from '../dashboard';
import { countOf, formatBytes } from '../format';
import { Archive, Clock, HardDrive, Shield, TriangleAlert, Zap } from '../icons';
import { itemKey } from '../items';
import type { ArchiveCandidate, ScanItem, ScanResult, StorageForecast } from '../types';
import { AskPanel } from './AskPanel';
import { LeftOutNote } from './LeftOutNote';

const SCAN_COMMANDS = ['scan_storage', 'scan_storage_with_progress'];

interface DashboardProps {
  result: ScanResult;
  onShowWhy: () => void;
  onMoveToVault: (item: ScanItem) => void;
  onQuickClean: (items: ScanItem[]) => void;
  /** The paths whose move is under way. */
  moving?: ReadonlySet<string>;
  /** What Smart Archive's search found, or null before one ran. */
  archiveProjects?: ArchiveCandidate[] | null;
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

export function Dashboard({ result, onShowWhy, onMoveToVault, onQuickClean, moving, archiveProjects = null }: DashboardProps) {
  const alive = useAlive();
  const [forecast, setForecast] = useState<StorageForecast | null>(null);
  const [explainOpen, setExplainOpen] = useState(false);

  // The forecast of the samples taken so far; the scan that made this result
  // recorded its reading before the result arrived. A move changes neither
  // the drive's figures nor the samples, so nothing is asked again.
  useEffect(() => {
    api.getStorageForecast().then(
      (f) => {
        if (alive.current) setForecast(f);
      },
      (err) => console.error('Failed to get storage forecast:', err),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const device = deviceWord();
  const lowFree = freeShareLow(result);
  // An item on its way into the vault is offered no more and counted as gone.
  const onItsWay = (i: ScanItem) => moving?.has(i.path) ?? false;
  const wholeQuick = quickCleanSet(result);
  const quick = wholeQuick.filter((i) => !onItsWay(i));
  const quickBytes = sumBytes(quick);
  const leaving = sumBytes(wholeQuick) - quickBytes;
  const estimate = timeEstimate(quick.length);
  const opportunities = todaysOpportunities(result);
  const offered = opportunities.filter((i) => !onItsWay(i));
  const opportunityBytes = sumBytes(offered);
  const cleanable = cleanableToday(result) - leaving;
  const whole = recoveryTiles(result);
  const tiles = { ...whole, safe: whole.safe - leaving, total: Math.max(0, whole.total - leaving) };
  const categories = categoriesBySize(result.categories);
  const usedShare = result.total_bytes > 0 ? (result.used_bytes / result.total_bytes) * 100 : 0;
  const showTrend = forecast !== null && (forecast.daily_growth_bytes !== 0 || forecast.total_cleaned_bytes > 0);

  return (
    <div className="dashboard">
      <div className="greeting-section">
        <h2 className="greeting-text">
          {greetingForHour()}, your {device} {stateWord(result.health_grade, lowFree)}.
        </h2>
        <p className="greeting-summary">{quickCleanSummary(quick, estimate.long, result.health_grade, lowFree)}</p>
      </div>

      <AskPanel result={result} projects={archiveProjects} />

      {quick.length > 0 && (
        <div className="recommendation-banner">
          <div className="recommendation-banner-header">
            <span className="rec-badge-green">🟢 Recommended</span>
            <span className="rec-confidence">Confidence: {quickCleanConfidence(quick)}%</span>
          </div>
          <div className="recommendation-banner-body">
            <div className="rec-main-text">Safely reclaim {formatBytes(quickBytes)}</div>
            <div className="rec-details">
              {countOf(quick.length, 'item')} · Estimated time: {estimate.short} · No restart required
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
                {onItsWay(item) ? (
                  <span className="row-moving" role="status">
                    Moving to vault…
                  </span>
                ) : (
                  <button className="opportunity-action-btn" onClick={() => onMoveToVault(item)}>
                    Apply
                  </button>
                )}
              </div>
            ))}
          </div>
          {offered.length >= 2 && (
            <button className="fix-all-btn" onClick={() => onQuickClean(offered)}>
              Repair {offered.length} Items → {formatBytes(opportunityBytes)}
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
          <span>Free: {formatBytes(result.free_bytes)}</span>
          <span>Total: {formatBytes(result.total_bytes)}</span>
        </div>
        <LeftOutNote commands={SCAN_COMMANDS} />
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
            <span className="recovery-value">{formatBytes(tiles.safe)}</span>
          </div>
          <div className="recovery-item review">
            <TriangleAlert size={16} />
            <span className="recovery-label">Review</span>
            <span className="recovery-value">{formatBytes(tiles.review)}</span>
          </div>
          <div className="recovery-item archive">
            <Archive size={16} />
            <span className="recovery-label">Archive</span>
            <span className="recovery-value">{formatBytes(tiles.archive)}</span>
          </div>
          <div className="recovery-item total">
            <HardDrive size={16} />
            <span className="recovery-label">Total</span>
            <span className="recovery-value">{formatBytes(tiles.total)}</span>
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
