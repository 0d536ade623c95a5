import { key_caps } from "../keys/key_name";

// A key name drawn as caps: "Ctrl+Shift+P" → [Ctrl] [Shift] [P].
export function KeyCaps({ keys }: { keys: string }) {
  return (
    <span className="key-caps" aria-label={keys}>
      {key_caps(keys).map((cap, i) => (
        <kbd key={i}>{cap}</kbd>
      ))}
    </span>
  );
}
