// The building blocks of the settings pages: groups of rows, each row a label,
// a description and one control that writes through update_settings.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { font_field_text, font_from_field } from "../settings/font_family";
import { commit_number, SETTING_RANGES, type NumericKey } from "../settings/ranges";
import { update_settings } from "../settings/update";
import type { Settings } from "../state/settings";
import { useApp } from "../state/app_state";

type BoolKey = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];
type TextKey = { [K in keyof Settings]: Settings[K] extends string ? K : never }[keyof Settings];

export function PageHead({ title, text }: { title: string; text: ReactNode }) {
  return (
    <header className="settings-head">
      <h2>{title}</h2>
      <p>{text}</p>
    </header>
  );
}

export function Group({ title, footer, children }: { title?: ReactNode; footer?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-group">
      {title && <h3>{title}</h3>}
      <div className="settings-rows">{children}</div>
      {footer && <p className="settings-footer">{footer}</p>}
    </section>
  );
}

export function Row({ label, text, children }: { label: ReactNode; text?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-label">
        <div>{label}</div>
        {text && <div className="settings-text">{text}</div>}
      </div>
      {children && <div className="settings-control">{children}</div>}
    </div>
  );
}

export function Toggle({ on, label, disabled, onChange }: { on: boolean; label: string; disabled?: boolean; onChange: () => void }) {
  return (
    <button
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      className={`switch${on ? " on" : ""}`}
      onClick={onChange}
    >
      <span className="knob" />
    </button>
  );
}

export function Switch({ setting, label }: { setting: BoolKey; label: string }) {
  const on = useApp((s) => s.settings[setting]);
  return <Toggle on={on} label={label} onChange={() => update_settings({ [setting]: !on })} />;
}

// Keeps its own text while typed in; commits on blur or Enter.
export function NumberField({ setting, label }: { setting: NumericKey; label: string }) {
  const value = useApp((s) => s.settings[setting]);
  const [text, setText] = useState(String(value));
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => setText(String(value)), [value]);
  const range = SETTING_RANGES[setting];
  const commit = () => {
    // The number input shows typed letters but reports them as an empty value.
    const next = field.current?.validity.badInput ? value : commit_number(setting, text, value);
    setText(String(next));
    if (next !== value) update_settings({ [setting]: next });
  };
  return (
    <input
      ref={field}
      className="number-field"
      type="number"
      aria-label={label}
      min={range?.min}
      max={range?.max}
      step={range?.step}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && commit()}
    />
  );
}

export function TextField({ setting, label, placeholder, wide }: { setting: TextKey; label: string; placeholder?: string; wide?: boolean }) {
  const value = useApp((s) => s.settings[setting]);
  return (
    <input
      className={`text-field${wide ? " wide" : ""}`}
      aria-label={label}
      placeholder={placeholder}
      value={value}
      onChange={(e) => update_settings({ [setting]: e.target.value })}
    />
  );
}

// The terminal font by name; the text typed stays as typed while the
// setting follows it, and follows the setting when it changes elsewhere.
export function FontFamilyField() {
  const value = useApp((s) => s.settings.fontFamily);
  const [text, setText] = useState(() => font_field_text(value));
  useEffect(() => {
    if (font_from_field(text) !== value) setText(font_field_text(value));
    // Only the setting's changes: what is typed is not taken back.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  return (
    <input
      className="text-field wide"
      aria-label="Font family"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        update_settings({ fontFamily: font_from_field(e.target.value) });
      }}
    />
  );
}

export function Pill({ children }: { children: ReactNode }) {
  return <span className="pill">{children}</span>;
}
