export function formatUptime(seconds: number): string {
  const days = Math.floor(seconds / 86_400);
  const hours = Math.floor((seconds % 86_400) / 3_600);
  if (days > 0) return `${days}d ${hours}h`;
  return `${hours}h ${Math.floor((seconds % 3_600) / 60)}m`;
}

const GREY = '#8b8b9e';

export function activityLevelColor(level: string): string {
  return ({ Idle: '#10b981', Light: '#10b981', Working: '#f59e0b', Heavy: '#f97316', Maxed: '#ef4444' } as Record<string, string>)[level] ?? GREY;
}

export function thermalStateColor(state: string): string {
  return ({ Cool: '#10b981', Warm: '#f59e0b', Hot: '#f97316', Critical: '#ef4444' } as Record<string, string>)[state] ?? GREY;
}

export function loadColor(value: number, red: number, amber: number): string {
  return value > red ? '#ef4444' : value > amber ? '#f59e0b' : '#10b981';
}

/** Fixed-point text: halves away from zero, "-0" kept for small negatives. */
export function fixed(value: number, digits: number): string {
  return value.toFixed(digits);
}

export function spaceChangeText(bytes: number): string {
  return `${bytes >= 0 ? '+' : ''}${fixed(bytes / 1_073_741_824, 1)} GB`;
}
