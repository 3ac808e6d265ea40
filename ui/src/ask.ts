import { quickCleanSet } from './dashboard';
import { countOf, formatBytes, freePercent } from './format';
import { verifiedRegenerating } from './items';
import type { ArchiveCandidate, ScanItem, ScanResult } from './types';

export const suggestedQuestions = [
  'What would you do if this were your computer?',
  'Why is my computer full?',
  'Should I worry?',
  "What's safe to delete?",
  'What is System Data?',
];

export const NO_RESULT_ANSWER = 'Please run a scan first so I can analyze your computer.';

const UNKNOWN_SIZE = "I couldn't read the size of your drive, so I can't tell how much of it is free.";

const has = (q: string, words: string[]) => words.some((w) => q.includes(w));

/**
 * The items the answers call caches that regenerate, largest first: the
 * one-click set ("Safely reclaim"), so the answers and the dashboard name one
 * figure, and of it only what the scan verified as regenerating data with no
 * personal files in it. Applications, and a Safe "Clean" item that holds the
 * user's own files (the Trash), are not among them.
 */
export function safeCleanItems(result: ScanResult): ScanItem[] {
  return quickCleanSet(result).filter(verifiedRegenerating);
}

// With nothing safe left to clean, the answers promise no recovery.
const NONE_SAFE = "I don't see any safe caches to clean right now —";

/**
 * The local answer to a question about the scan result; lines end in "\n".
 * `projects` is what Smart Archive's search found, or null before one ran:
 * the plan's archive step names only what that screen offers.
 */
export function answerQuestion(question: string, result: ScanResult, projects: ArchiveCandidate[] | null = null): string {
  const q = question.toLowerCase();
  const cats = [...result.categories].sort((a, b) => b.size_bytes - a.size_bytes);
  const [first, second, third] = cats;
  const safeItems = safeCleanItems(result);
  const safeBytes = safeItems.reduce((s, i) => s + i.size_bytes, 0);
  const safe = formatBytes(safeBytes);
  const p = freePercent(result.free_bytes, result.total_bytes);
  const archiveItems = result.items.filter((i) => i.safety === 'Archive');

  if (has(q, ['would you', 'your computer', 'what would'])) {
    // Each step keeps its own number: one that does not apply leaves a gap.
    const plan: string[] = [];
    if (safeItems.length >= 1) {
      const top = safeItems[0];
      plan.push(`1. Clean ${top.name} (${formatBytes(top.size_bytes)}) — it's a cache that rebuilds automatically.`);
    }
    if (safeItems.length >= 2) {
      const rest = safeItems.slice(1);
      const restBytes = rest.reduce((s, i) => s + i.size_bytes, 0);
      plan.push(`2. Clean the remaining ${rest.length} safe items (${formatBytes(restBytes)}) — all caches and build artifacts.`);
    }
    if (projects !== null && projects.length >= 1) {
      const n = projects.length;
      plan.push(`3. Archive ${n} old project${n > 1 ? 's' : ''} to an external drive — they're yours, but inactive.`);
    } else if (projects === null && archiveItems.length >= 1) {
      // Smart Archive has not looked yet: the step points where these items are listed.
      const n = archiveItems.length;
      plan.push(`3. Review ${n} old item${n > 1 ? 's' : ''} marked Archive in the Explorer — they're yours, but inactive.`);
    }
    plan.push(
      plan.length > 0
        ? '4. Leave everything else untouched — active apps and personal files stay.'
        : '4. Leave everything untouched — active apps and personal files stay.',
    );
    const estimate =
      safeItems.length > 0
        ? [
            '',
            `Estimated recovery: ${safe}`,
            safeItems.length > 5 ? 'Expected time: ~2 minutes' : 'Expected time: ~30 seconds',
            'Confidence: 98%',
          ]
        : ['', `${NONE_SAFE} nothing can be recovered without a review.`];
    return ["Here's what I would do:", '', ...plan, ...estimate].join('\n');
  }

  if (has(q, ['worry', 'concerned', 'panic', 'scared'])) {
    const relaxed =
      safeBytes > 0
        ? `You could clean ${safe} of caches if you want, but there's no pressure.`
        : 'No action needed right now.';
    if (p === null) return `${UNKNOWN_SIZE} ${relaxed}`;
    if (p >= 20) return `No. Your computer is healthy with ${p}% free space. There's nothing urgent. ${relaxed}`;
    if (p >= 10) {
      if (safeBytes === 0) {
        return `Not yet, but your storage is getting low (${p}% free). ${NONE_SAFE} review your largest files and old projects to make room.`;
      }
      return `Not yet, but your storage is getting low (${p}% free). Most of the space is recoverable — I'd recommend cleaning ${safe} of safe caches today. No personal files need to be deleted. Start with the biggest cache and you'll be fine.`;
    }
    const low = `Your storage is critically low (${p}% free). This can cause slowdowns and failed updates.`;
    if (safeBytes === 0) return `${low} ${NONE_SAFE} review your largest files and old projects today to make room.`;
    return `${low} But don't panic — ${safe} can be safely recovered right now without affecting any of your work. I'd recommend cleaning today.`;
  }

  if (has(q, ['system data', 'what is system'])) {
    const sys = result.categories.find((c) => c.name === 'System Data');
    return [
      "System Data isn't one folder. It's a category your computer uses for:",
      '',
      '• Application support files (app settings, databases)',
      '• Caches (temporary files that speed up apps)',
      '• Logs (records of what happened)',
      '• Local snapshots (Time Machine backups)',
      '',
      `On your computer, System Data is ${sys ? formatBytes(sys.size_bytes) : 'unknown'}. Most of it is caches that regenerate automatically — safe to clean. The rest is app settings that should stay unless you're uninstalling something.`,
    ].join('\n');
  }

  if (q.includes('what is') && q.includes('cache')) {
    return [
      'A cache is a shortcut your computer creates to avoid doing the same work twice. Think of it like a bookmark — instead of re-downloading a file or re-calculating something, it saves the result for next time.',
      '',
      "The problem: caches accumulate forever and never clean themselves. They're always safe to delete because the app just recreates them next time you use it. That's why Quorvane marks them as safe with high confidence.",
    ].join('\n');
  }

  if (has(q, ['what is docker', 'why docker'])) {
    const docker = result.items.find((i) => i.category === 'Docker');
    return [
      'Docker is a tool developers use to run apps in isolated containers — like mini virtual machines. It stores downloaded images (pre-built app packages) locally so it doesn\'t re-download them every time.',
      '',
      `On your computer, Docker is using ${docker ? formatBytes(docker.size_bytes) : 'not found'}.${
        !docker
          ? ''
          : verifiedRegenerating(docker)
            ? " If you're not actively developing with Docker right now, this is all just cached data that re-downloads on demand. Safe to clean."
            : ' Quorvane could not verify that all of it re-downloads on demand: it may hold containers and volumes you still need, so review it before cleaning.'
      }`,
    ].join('\n');
  }

  if (has(q, ['deriveddata', 'xcode', 'what is derived'])) {
    return [
      "DerivedData is where Xcode (Apple's developer tool) stores compiled code. Every time you build an app, Xcode puts the result here. Over time, it accumulates builds for every project you've ever opened.",
      '',
      "It's always safe to delete — Xcode just recompiles from your source code next time. Your actual code is never stored in DerivedData. Think of it like rough drafts that you don't need once the final version exists.",
    ].join('\n');
  }

  if (has(q, ['full', 'space', 'taking'])) {
    const line = (c: { name: string; size_bytes: number } | undefined) =>
      `• ${c ? c.name : 'Other'} (${formatBytes(c ? c.size_bytes : 0)})`;
    return [
      'I analyzed your computer. The largest contributors are:',
      '',
      line(first),
      line(second),
      third ? line(third) : '',
      '',
      ...(safeBytes > 0
        ? ['The fastest way to recover space today is to clean safe caches.', 'Confidence: 99%', `Estimated recovery: ${safe}`, 'Risk: Very Low']
        : [`${NONE_SAFE} review your largest files and old projects to make room.`]),
    ].join('\n');
  }

  if (has(q, ['safe', 'delete', 'remove', 'clean'])) {
    if (safeItems.length === 0) {
      // "Well-maintained" is no word for a drive that is short of space.
      if (p !== null && p < 20) return "I don't see any safe items to clean right now. Review your largest files and old projects to make room.";
      return "Your computer is already well-maintained. I don't see any safe items to clean right now. Check back in a week.";
    }
    return [
      `You can safely remove ${safe} across ${countOf(safeItems.length, 'item')}.`,
      '',
      'Biggest opportunities:',
      ...safeItems.slice(0, 3).map((i) => `• ${i.name} (${formatBytes(i.size_bytes)})`),
      '',
      "These are all caches and build artifacts that regenerate automatically. Your personal files and apps won't be touched.",
    ].join('\n');
  }

  if (has(q, ['healthy', 'health', 'grade'])) {
    const space =
      p === null
        ? UNKNOWN_SIZE
        : p >= 20
          ? 'You have healthy free space.'
          : `You're below the recommended 20% free space (currently ${p}%).`;
    const data =
      safeBytes > 1_000_000_000
        ? `There's ${safe} of cleanable data that could improve performance.`
        : p !== null && p < 20
          ? 'Little of it is safe to clean: review your largest files to make room.'
          : 'Storage is well-maintained.';
    return `Your computer's health grade is ${result.health_grade}. ${space} ${data}`;
  }

  if (has(q, ['slow', 'fast', 'speed', 'performance'])) {
    if (p !== null && p < 10) {
      return [
        `Your computer might be slow because storage is critically low (${p}% free). When a disk is nearly full, everything slows down — apps take longer to save, virtual memory runs out of room, and updates fail.`,
        '',
        safeBytes === 0
          ? `${NONE_SAFE} consider archiving large inactive projects.`
          : `Cleaning ${safe} of safe caches should help immediately. After that, consider archiving large inactive projects.`,
      ].join('\n');
    }
    // "Okay" only beside a share the page does not call low elsewhere.
    const looks =
      p === null
        ? `${UNKNOWN_SIZE} Slowness`
        : p < 20
          ? `Your storage is getting low (${p}% free), but not low enough to slow things down, so slowness`
          : `Your storage looks okay (${p}% free), so slowness`;
    return `${looks} is likely not a storage issue. Check the Mac Health tab for RAM pressure and startup items — those are more common causes of slowness than disk space.`;
  }

  return [
    `Your computer is using ${formatBytes(result.used_bytes)} of ${formatBytes(result.total_bytes)} total. You have ${formatBytes(result.free_bytes)} free and ${safe} safely reclaimable.`,
    '',
    'Try asking:',
    '• "What would you do if this were your computer?"',
    '• "Should I worry?"',
    '• "What is System Data?"',
  ].join('\n');
}
