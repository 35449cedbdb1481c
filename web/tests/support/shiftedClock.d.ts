export function halfPastSeoulMidnight(now?: number): { at: number; seoulDay: string; utcDay: string };
export function clockFrom(at: number): string;
