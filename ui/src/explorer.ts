import { inOneClickSet } from './dashboard';
import { belongsToInstalledApp, canMove, engineInUse, verifiedRegenerating } from './items';
import type { ScanItem } from './types';

export const PROTECTED_WHAT_IF = 'N/A — Quorvane will not allow removal of this item.';

/**
 * Whether the scan backs "nothing permanent is lost" and "I would do this on
 * my own computer": data verified to regenerate, no application, and no
 * check of its own that failed.
 */
export function lossFree(item: ScanItem): boolean {
  return (
    verifiedRegenerating(item) && !belongsToInstalledApp(item) && !engineInUse(item) && !item.evidence.some((e) => e.startsWith('✗'))
  );
}

export function safetyBadge(score: number): { text: string; cls: string } {
  if (score >= 8) return { text: 'Safe to Remove', cls: 'badge-safe' };
  if (score >= 6) return { text: 'Likely Safe', cls: 'badge-likely' };
  if (score >= 4) return { text: 'Use Caution', cls: 'badge-caution' };
  return { text: 'High Risk', cls: 'badge-danger' };
}

/**
 * The row's badge: one that invites a removal ("Safe to Remove", "Likely
 * Safe") only where the one-click set's test holds; an application says
 * what it is, anything else that its removal wants a review first.
 */
export function itemBadge(item: ScanItem): { text: string; cls: string } {
  const b = safetyBadge(item.safety_score);
  if (b.cls !== 'badge-safe' && b.cls !== 'badge-likely') return b;
  if (belongsToInstalledApp(item)) return { text: 'Installed App', cls: 'badge-caution' };
  return inOneClickSet(item) ? b : { text: 'Review First', cls: 'badge-likely' };
}

/** The advisor's advice: an application is never advised "Clean", whatever the rule said. */
export function shownRecommendation(item: ScanItem): string {
  return belongsToInstalledApp(item) && item.recommendation === 'Clean' ? 'Review First' : item.recommendation;
}

/**
 * The advisor's paragraph under the evidence: a text that says the data was
 * verified stands only where the dialog's closing line does; an application
 * reads what its move dialog says of it.
 */
export function whyText(item: ScanItem, appLine: string): string {
  if (belongsToInstalledApp(item)) return appLine;
  return /verified/i.test(item.why_recommended) && !lossFree(item) ? '' : item.why_recommended;
}

export function confidenceClass(confidence: number): string {
  if (confidence >= 90) return 'confidence-high';
  if (confidence >= 70) return 'confidence-medium';
  return 'confidence-low';
}

export function recommendationLook(recommendation: string): { cls: string; emoji: string; text: string } {
  const text = recommendation === '' ? 'Review First' : recommendation;
  if (text === 'Clean') return { cls: 'rec-clean', emoji: '🟢', text };
  if (text === 'Archive') return { cls: 'rec-archive', emoji: '📦', text };
  if (text === 'Review First') return { cls: 'rec-review', emoji: '⚠️', text };
  return { cls: 'rec-protected', emoji: '🚫', text };
}

export function actionLook(item: ScanItem): { cls: string; text: string } {
  const advice = shownRecommendation(item);
  const [cls, emoji, fallback] =
    advice === 'Clean'
      ? ['action-btn-clean', '🟢', 'Clean Cache']
      : advice === 'Archive'
        ? ['action-btn-archive', '📦', 'Archive Project']
        : ['action-btn-remove', '🗑', 'Remove'];
  return { cls, text: `${emoji} ${item.action_label || fallback}` };
}

/** Row button "Move to Vault": never for protected items, applications or groups of small files. */
export function offersRowMove(item: ScanItem): boolean {
  return item.safety !== 'Protected' && !item.path.startsWith('/Applications') && canMove(item);
}

export function safeToCleanSet(items: ScanItem[]): ScanItem[] {
  return items.filter(
    (i) =>
      i.safety === 'Safe' &&
      i.safety_score >= 8 &&
      !belongsToInstalledApp(i) &&
      i.recommendation === 'Clean' &&
      canMove(i),
  );
}

export interface TreemapTile {
  item: ScanItem;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Greedy slicing: one tile per item cut off the left or the top of the free space. */
export function sliceTreemapLayout(items: ScanItem[], W: number, H: number): TreemapTile[] {
  if (items.length === 0) return [];
  const S = items.reduce((s, i) => s + i.size_bytes, 0);
  if (S === 0) return [];
  const sorted = [...items].sort((a, b) => b.size_bytes - a.size_bytes);
  let x = 0;
  let y = 0;
  let fw = W;
  let fh = H;
  let wide = W >= H;
  const tiles: TreemapTile[] = [];
  for (const item of sorted) {
    const f = item.size_bytes / S;
    const column = () => Math.min(fw, fh > 0 ? fw * f * (H / fh) : 0);
    const row = () => Math.min(fh, fw > 0 ? fh * f * (W / fw) : 0);
    if (wide) {
      const c = column();
      if (c > 0.6 * fw) {
        const r = row();
        tiles.push({ item, x, y, width: fw, height: r });
        y += r;
        fh -= r;
      } else {
        tiles.push({ item, x, y, width: c, height: fh });
        x += c;
        fw -= c;
      }
    } else {
      const r = row();
      if (r > 0.6 * fh) {
        const c = column();
        tiles.push({ item, x, y, width: c, height: fh });
        x += c;
        fw -= c;
      } else {
        tiles.push({ item, x, y, width: fw, height: r });
        y += r;
        fh -= r;
      }
    }
    wide = fw >= fh;
  }
  return tiles;
}

export const treemapFillColors: Record<string, string> = {
  Safe: 'rgba(16, 185, 129, 0.6)',
  Review: 'rgba(245, 158, 11, 0.5)',
  Archive: 'rgba(99, 102, 241, 0.5)',
  Protected: 'rgba(107, 114, 128, 0.4)',
};

export const treemapStrokeColors: Record<string, string> = {
  Safe: 'rgba(16, 185, 129, 0.9)',
  Review: 'rgba(245, 158, 11, 0.8)',
  Archive: 'rgba(99, 102, 241, 0.8)',
  Protected: 'rgba(107, 114, 128, 0.7)',
};

// Widest a character of the size line draws (10 units, digits and capitals).
const SIZE_CHAR_WIDTH = 6.5;

/**
 * Whether the tile's size line fits beside its 6-unit indent: a figure cut
 * short by the tile's edge would read as another figure, so one that does
 * not fit is left out rather than clipped.
 */
export function sizeLabelFits(text: string, width: number): boolean {
  return 6 + text.length * SIZE_CHAR_WIDTH <= width - 2;
}

export function tileLabel(name: string, width: number): string {
  const max = Math.floor(width / 7);
  if (name.length <= max) return name;
  // Never leave the first half of a surrogate pair on its own at the cut.
  const high = max > 0 && /[\uD800-\uDBFF]/.test(name[max - 1]);
  return `${name.slice(0, high ? max - 1 : max)}…`;
}
