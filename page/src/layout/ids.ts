// Page ids: base-36 time, a base-36 page counter and up to four base-36
// random characters. Unique within the page, roughly sorted by creation.

let counter = 0;

export function format_id(ms: number, count: number, random: number): string {
  return ms.toString(36) + count.toString(36) + random.toString(36).slice(2, 6);
}

export function new_id(): string {
  return format_id(Date.now(), counter++, Math.random());
}
