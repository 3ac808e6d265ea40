import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  actionLook,
  confidenceClass,
  itemBadge,
  lossFree,
  offersRowMove,
  PROTECTED_WHAT_IF,
  recommendationLook,
  safeToCleanSet,
  shownRecommendation,
  sizeLabelFits,
  sliceTreemapLayout,
  tileLabel,
  treemapFillColors,
  treemapStrokeColors,
  whyText,
} from '../explorer';
import { fileCountText, formatBytes } from '../format';
import {
  Archive,
  ArrowLeft,
  CircleCheckBig,
  FolderOpen,
  Info,
  Lock,
  RotateCcw,
  Shield,
  TriangleAlert,
  X,
  Zap,
} from '../icons';
import { isGroupItem, itemKey } from '../items';
import { applicationsLine } from './MoveDialogs';
import { WindowedList } from './WindowedList';
import type { ScanItem, ScanResult } from '../types';

export function SafetyIcon({ level }: { level: string }) {
  if (level === 'Safe') return <Shield size={16} className="icon-safe" />;
  if (level === 'Review') return <TriangleAlert size={16} className="icon-review" />;
  if (level === 'Archive') return <Archive size={16} className="icon-archive" />;
  if (level === 'Protected') return <Lock size={16} className="icon-protected" />;
  return null;
}

function SafetyBadge({ item }: { item: ScanItem }) {
  const b = itemBadge(item);
  return <span className={`safety-badge ${b.cls}`}>{b.text}</span>;
}

function ConfidenceBadge({ confidence }: { confidence: number }) {
  return <span className={`confidence-badge ${confidenceClass(confidence)}`}>{confidence}%</span>;
}

function RecommendationBlock({ recommendation, confidence }: { recommendation: string; confidence: number }) {
  const look = recommendationLook(recommendation);
  return (
    <div className="recommendation-section">
      <div className="recommendation-label">Quorvane Recommendation</div>
      <div className={`recommendation-badge ${look.cls}`}>
        <span className="rec-emoji">{look.emoji}</span>
        <span className="rec-text">{look.text}</span>
      </div>
      <div className="recommendation-confidence">
        Confidence: <ConfidenceBadge confidence={confidence} />
      </div>
    </div>
  );
}

function DetailActionButton({ item, moved, moving, onAction }: { item: ScanItem; moved: boolean; moving: boolean; onAction: () => void }) {
  if (item.safety === 'Protected' || item.recommendation === 'Do Not Touch') {
    return (
      <div className="detail-protected-notice">
        <Lock size={14} /> 🚫 Protected — Cannot be removed
      </div>
    );
  }
  if (isGroupItem(item)) {
    // The group's path is its whole scan location: moving it would take far
    // more than these files.
    return (
      <div className="detail-protected-notice">
        These files are spread over their folder; review and move them one by one.
      </div>
    );
  }
  const look = actionLook(item);
  // Once moved, the item is no longer where the panel says: a second move
  // could only fail, and its size is no longer to be recovered here.
  return (
    <div className="action-button-section">
      <button className={`detail-action-btn-context ${look.cls}`} disabled={moved || moving} onClick={onAction}>
        {look.text}
      </button>
      {moved ? (
        <span className="estimated-recovery">Moved to the Recovery Vault</span>
      ) : moving ? (
        <span className="estimated-recovery">Moving to vault…</span>
      ) : (
        <span className="estimated-recovery">Estimated Recovery: {formatBytes(item.size_bytes)}</span>
      )}
    </div>
  );
}

function Label({ icon, text }: { icon: ReactNode; text: string }) {
  return (
    <div className="detail-section-label">
      {icon} {text}
    </div>
  );
}

interface AdvisorProps {
  item: ScanItem;
  /** The item went into the vault since the panel opened. */
  moved?: boolean;
  /** Its move into the vault is under way. */
  moving?: boolean;
  onClose: () => void;
  onMoveToVault: (i: ScanItem) => void;
}

export function StorageAdvisorPanel({ item, moved = false, moving = false, onClose, onMoveToVault }: AdvisorProps) {
  const risk = item.risk_level || 'Medium';
  const why = whyText(item, applicationsLine([item])[1]);
  const rows: [string, ReactNode, string?][] = [
    ['You gain:', formatBytes(item.size_bytes), 'impact-gain'],
    ['You lose:', lossFree(item) ? 'Nothing permanent' : item.impact],
    ['Side Effects:', item.side_effects || 'None'],
    ['Time To Rebuild:', item.time_to_rebuild || 'N/A'],
    ['Risk:', risk, `impact-risk-${risk.toLowerCase()}`],
  ];
  return (
    <aside className="detail-panel">
      <div className="detail-header">
        <h3>Storage Advisor</h3>
        <button className="detail-close" aria-label="Close" onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      <RecommendationBlock recommendation={shownRecommendation(item)} confidence={item.confidence} />
      <DetailActionButton item={item} moved={moved} moving={moving} onAction={() => onMoveToVault(item)} />
      {item.evidence.length > 0 && (
        <div className="detail-section evidence-section">
          <Label icon={<CircleCheckBig size={13} />} text="Why Quorvane Recommends This" />
          <ul className="evidence-list">
            {item.evidence.map((e, i) => (
              <li key={i} className={`evidence-item ${e.startsWith('✓') ? 'evidence-pass' : 'evidence-fail'}`}>
                {e}
              </li>
            ))}
          </ul>
          {why !== '' && <p className="why-recommended-text">{why}</p>}
        </div>
      )}
      <div className="detail-section">
        <Label icon={<Zap size={13} />} text="Impact Analysis" />
        <div className="impact-analysis">
          {rows.map(([label, value, cls]) => (
            <div className="impact-row" key={label}>
              <span className="impact-label">{label}</span>
              <span className={`impact-value${cls ? ` ${cls}` : ''}`}>{value}</span>
            </div>
          ))}
        </div>
      </div>
      {item.what_if_wrong !== '' && item.what_if_wrong !== PROTECTED_WHAT_IF && (
        <div className="detail-section what-if-wrong">
          <Label icon={<RotateCcw size={13} />} text="What If We're Wrong?" />
          <p className="what-if-wrong-text">{item.what_if_wrong}</p>
        </div>
      )}
      <div className="detail-section">
        <Label icon={<Info size={13} />} text="Details" />
        <div className="impact-row">
          <span className="impact-label">Owner:</span>
          <span className="impact-value">{item.owner}</span>
        </div>
        <div className="impact-row">
          <span className="impact-label">Path:</span>
          <span className="detail-path-inline">{item.path}</span>
        </div>
        {item.file_count > 0 && (
          <div className="impact-row">
            <span className="impact-label">Files:</span>
            <span className="impact-value">{fileCountText(item.file_count)}</span>
          </div>
        )}
        {item.clean_command !== '' && (
          <div className="impact-row">
            <span className="impact-label">Command:</span>
            <code className="detail-command-inline">{item.clean_command}</code>
          </div>
        )}
      </div>
      {item.depends_on.length > 0 && (
        <div className="detail-section">
          <Label icon={<TriangleAlert size={13} />} text="Depended on by" />
          <div className="detail-deps">
            {item.depends_on.map((d, i) => (
              <span className="dep-tag" key={i}>
                {d}
              </span>
            ))}
          </div>
        </div>
      )}
    </aside>
  );
}

interface RowProps {
  item: ScanItem;
  selected: boolean;
  /** Its move into the vault is under way. */
  moving: boolean;
  onSelect: (item: ScanItem) => void;
  onDrill: (path: string) => void;
  onMoveToVault: (item: ScanItem) => void;
}

// A row draws again only when its item or its selection changes: selecting
// another row, or opening the advisor beside the list, leaves the others be.
const ExplorerRow = memo(function ExplorerRow({ item, selected, moving, onSelect, onDrill, onMoveToVault }: RowProps) {
  return (
    <div
      className={`explorer-item safety-${String(item.safety).toLowerCase()}${selected ? ' selected' : ''}`}
      // The row opens its advisor from the keyboard as from the pointer;
      // its own buttons keep their keys.
      tabIndex={0}
      onClick={() => onSelect(item)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
        e.preventDefault();
        onSelect(item);
      }}
    >
      <div className="item-left">
        <SafetyIcon level={item.safety} />
        <div className="item-info">
          <div className="item-name-row">
            <span className="item-name">{item.name}</span>
            <SafetyBadge item={item} />
          </div>
          <div className="item-desc">{item.description}</div>
          {item.last_accessed_days !== null && item.last_accessed_days !== undefined && (
            <div className="item-access">Last accessed {item.last_accessed_days} days ago</div>
          )}
        </div>
      </div>
      <div className="item-right">
        <span className="item-size">{formatBytes(item.size_bytes)}</span>
        <div className="item-actions">
          <button
            className="drill-btn"
            title="Explore contents"
            onClick={(e) => {
              e.stopPropagation();
              onDrill(item.path);
            }}
          >
            <FolderOpen size={14} />
          </button>
          {moving ? (
            <span className="row-moving" role="status">
              Moving to vault…
            </span>
          ) : offersRowMove(item) && (
            // The page draws this hint itself, beneath the dialogs' layer:
            // the web view keeps its own tooltip of a title on screen, over
            // the dialog the press opened, until the pointer moves.
            <button
              className="vault-btn"
              data-hint="Move to Recovery Vault"
              onClick={(e) => {
                e.stopPropagation();
                onMoveToVault(item);
              }}
            >
              Move to Vault
            </button>
          )}
        </div>
      </div>
    </div>
  );
});

// Path and name tell the scan's items apart (groups of small files share a path).
const rowIdentity = (item: ScanItem) => `${item.path}\u0000${item.name}`;

interface ExplorerProps {
  result: ScanResult;
  children: ScanItem[];
  childrenLoading: boolean;
  /** Why the last folder drilled into could not be listed, or null. */
  childrenError?: string | null;
  initialPath?: string | null;
  /** The item whose advisor the list view opens with (a file's treemap tile); used once. */
  initialSelection?: ScanItem | null;
  /** The items that went into the vault from this result. */
  moved?: ReadonlySet<ScanItem>;
  /** The paths whose move is under way. */
  moving?: ReadonlySet<string>;
  onStartTaken?: () => void;
  onMoveToVault: (item: ScanItem) => void;
  onBatchClean: (items: ScanItem[]) => void;
  onDrillDown: (path: string) => void | Promise<void>;
}

export function StorageExplorer(props: ExplorerProps) {
  const { result, children, childrenLoading, childrenError = null, initialPath, initialSelection, moved, moving, onStartTaken, onMoveToVault, onBatchClean, onDrillDown } = props;
  const [filter, setFilter] = useState<string | null>(null);
  const [crumbs, setCrumbs] = useState<string[]>(() => (initialPath ? [initialPath] : []));
  // The starting folder belongs to this opening only; the next one starts at the top.
  useEffect(() => {
    if (initialPath || initialSelection) onStartTaken?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const [selected, setSelected] = useState<ScanItem | null>(() => initialSelection ?? null);

  // Selecting a row draws the explorer again with the same list: the list,
  // and the batch over thousands of items, are worked out only when it changes.
  const drilled = crumbs.length > 0;
  const listed = useMemo(
    () => (drilled ? children : filter !== null ? result.items.filter((i) => i.category === filter) : result.items),
    [drilled, children, filter, result.items],
  );
  // The batch leaves out what is already on its way into the vault.
  const batch = useMemo(() => safeToCleanSet(listed).filter((i) => !moving?.has(i.path)), [listed, moving]);
  const batchBytes = batch.reduce((s, i) => s + i.size_bytes, 0);
  const isSelected = (i: ScanItem) => selected !== null && selected.path === i.path && selected.name === i.name;

  const drill = useCallback(
    (path: string) => {
      setCrumbs((c) => [...c, path]);
      onDrillDown(path);
    },
    [onDrillDown],
  );
  const back = () => {
    const next = crumbs.slice(0, -1);
    setCrumbs(next);
    if (next.length > 0) onDrillDown(next[next.length - 1]);
  };

  return (
    <div className="explorer">
      <div className="explorer-filters">
        <button
          className={`filter-btn${filter === null ? ' active' : ''}`}
          onClick={() => {
            setFilter(null);
            setCrumbs([]);
          }}
        >
          All
        </button>
        {result.categories.map((c) => (
          <button
            key={c.name}
            className={`filter-btn${filter === c.name ? ' active' : ''}`}
            onClick={() => {
              setFilter(c.name);
              setCrumbs([]);
            }}
          >
            {c.name} <span className="filter-size">{formatBytes(c.size_bytes)}</span>
          </button>
        ))}
      </div>
      {batch.length >= 2 && (
        <div className="batch-clean-bar">
          <div className="batch-clean-info">
            <Shield size={16} className="icon-safe" />
            <span className="batch-clean-count">{batch.length} items safe to clean</span>
            <span className="batch-clean-size">{formatBytes(batchBytes)}</span>
          </div>
          <button className="batch-clean-btn" onClick={() => onBatchClean(batch)}>
            🟢 Clean All Safe Items → {formatBytes(batchBytes)}
          </button>
        </div>
      )}
      {crumbs.length > 0 && (
        <div className="explorer-breadcrumb">
          <button className="back-btn" onClick={back}>
            <ArrowLeft size={16} /> Back
          </button>
          <span className="breadcrumb-path">{crumbs[crumbs.length - 1]}</span>
        </div>
      )}
      <div className="explorer-main">
        <div className="explorer-list-container">
          {childrenLoading ? (
            <div className="loading">Scanning directory...</div>
          ) : drilled && listed.length === 0 ? (
            // The drill-down lists what is 1 MB or more: a folder without such
            // an item (its last child moved away) says so, and so does one that
            // could not be listed.
            <div className="explorer-empty">
              {childrenError !== null ? `This folder could not be listed: ${childrenError}` : 'This folder holds nothing of 1 MB or more.'}
            </div>
          ) : (
            <WindowedList
              className="explorer-list"
              items={listed}
              identity={rowIdentity}
              renderRow={(item) => (
                <ExplorerRow
                  item={item}
                  selected={isSelected(item)}
                  moving={moving?.has(item.path) ?? false}
                  onSelect={setSelected}
                  onDrill={drill}
                  onMoveToVault={onMoveToVault}
                />
              )}
            />
          )}
        </div>
        {selected && (
          // The row's item as the result holds it now: a folder that lost a moved child shows its new size.
          <StorageAdvisorPanel
            item={listed.find(isSelected) ?? selected}
            moved={moved?.has(selected) ?? false}
            moving={moving?.has(selected.path) ?? false}
            onClose={() => setSelected(null)}
            onMoveToVault={onMoveToVault}
          />
        )}
      </div>
    </div>
  );
}

export function TreemapView({ items, onItemClick }: { items: ScanItem[]; onItemClick: (item: ScanItem) => void }) {
  // Paths repeat among groups of small files, so a tile is known by its place.
  const [hovered, setHovered] = useState<number | null>(null);
  const tiles = sliceTreemapLayout(items.slice(0, 30), 800, 400);
  const shown = hovered !== null ? tiles[hovered] : undefined;
  useEffect(() => {
    if (hovered !== null && hovered >= tiles.length) setHovered(null);
  }, [hovered, tiles.length]);
  return (
    <div className="treemap-container">
      <div className="treemap-legend">
        {['Safe', 'Review', 'Archive', 'Protected'].map((level) => (
          <span className="treemap-legend-item" key={level}>
            <span className="legend-dot" style={{ background: treemapFillColors[level] }} /> {level}
          </span>
        ))}
      </div>
      <svg className="treemap-svg" viewBox="0 0 800 400" preserveAspectRatio="xMidYMid meet">
        {tiles.map((t, i) => {
          const isHover = hovered === i;
          const big = Math.min(t.width, t.height) > 30;
          const size = formatBytes(t.item.size_bytes);
          return (
            <g
              key={itemKey(t.item, i)}
              // A tile opens by keyboard as by pointer, and shows its details while focused.
              tabIndex={0}
              role="button"
              aria-label={`${t.item.name}, ${size}`}
              onMouseEnter={() => setHovered(i)}
              onMouseLeave={() => setHovered(null)}
              onFocus={() => setHovered(i)}
              onBlur={() => setHovered(null)}
              onClick={() => onItemClick(t.item)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' && e.key !== ' ') return;
                e.preventDefault();
                onItemClick(t.item);
              }}
            >
              <rect
                x={t.x + 1}
                y={t.y + 1}
                width={Math.max(0, t.width - 2)}
                height={Math.max(0, t.height - 2)}
                rx={3}
                fill={treemapFillColors[t.item.safety] ?? treemapFillColors.Protected}
                stroke={isHover ? '#fff' : treemapStrokeColors[t.item.safety] ?? treemapStrokeColors.Protected}
                strokeWidth={isHover ? 2 : 1}
                opacity={isHover ? 1 : 0.85}
              />
              {big && (
                // The labels' own viewport is the tile: what passes its edge
                // is cut off there instead of running into the next tile.
                <svg x={t.x + 1} y={t.y + 1} width={t.width - 2} height={t.height - 2}>
                  <text x={5} y={15} fill="#fff" fontSize={11} fontWeight={600} pointerEvents="none">
                    {tileLabel(t.item.name, t.width)}
                  </text>
                  {t.height > 40 && sizeLabelFits(size, t.width) && (
                    <text x={5} y={31} fill="rgba(255,255,255,0.7)" fontSize={10} pointerEvents="none">
                      {size}
                    </text>
                  )}
                </svg>
              )}
            </g>
          );
        })}
      </svg>
      {shown && shown.width > 0 && shown.height > 0 && (
        <div className="treemap-tooltip">
          <strong>{shown.item.name}</strong>
          <div>{formatBytes(shown.item.size_bytes)}</div>
          <div className="tooltip-desc">{shown.item.description}</div>
          <div className={`tooltip-safety safety-${String(shown.item.safety).toLowerCase()}`}>{shown.item.safety}</div>
        </div>
      )}
    </div>
  );
}
