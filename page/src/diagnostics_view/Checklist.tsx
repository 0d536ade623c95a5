// The checklist drawn by the terminal renderer.
import { Box, Text } from "ink";
import { useEffect, useState } from "react";
import { dashboard_theme as t } from "../ink_term/theme";
import { summary, type Check } from "./checks";

const SPINNER = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏";

function useTick(on: boolean): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setN((x) => x + 1), 80);
    return () => clearInterval(timer);
  }, [on]);
  return n;
}

function Row({ check, tick }: { check: Check; tick: number }) {
  const mark =
    check.status === "pass" ? (
      <Text color={t.success}>✔</Text>
    ) : check.status === "warn" ? (
      <Text color={t.warning}>⚠</Text>
    ) : check.status === "fail" ? (
      <Text color={t.danger}>✘</Text>
    ) : check.status === "running" ? (
      <Text color={t.accent}>{SPINNER[tick % SPINNER.length]}</Text>
    ) : (
      <Text color={t.subtle}>○</Text>
    );
  const label_color = check.status === "pending" ? t.subtle : check.status === "running" ? (tick % 6 < 3 ? t.fg : t.muted) : t.fg;
  const detail_color = check.status === "fail" ? t.danger : check.status === "warn" ? t.warning : t.muted;
  return (
    <Box flexDirection="column">
      <Text>
        {mark} <Text color={label_color}>{check.label}</Text>
        {check.detail && <Text color={detail_color}>{"  "}{check.detail}</Text>}
      </Text>
      {(check.status === "warn" || check.status === "fail") && check.fix && (
        <Text wrap="truncate-end">
          {"  "}
          <Text color={t.subtle}>└ </Text>
          <Text color={t.muted}>fix: </Text>
          <Text color={t.info}>{check.fix}</Text>
        </Text>
      )}
    </Box>
  );
}

export function Checklist({ checks, rows }: { checks: Check[]; rows: number }) {
  const sum = summary(checks);
  const tick = useTick(sum.running);
  const fixes = checks.filter((c) => (c.status === "warn" || c.status === "fail") && c.fix).length;
  // Short terminals drop the blank rows around the list before any line.
  const roomy = checks.length + fixes + 9 < rows;
  return (
    <Box flexDirection="column" paddingX={1} paddingTop={1}>
      <Text color={t.accent} bold>
        Corvane setup
      </Text>
      {roomy && <Text> </Text>}
      {checks.map((c) => (
        <Row key={c.id} check={c} tick={tick} />
      ))}
      {roomy && <Text> </Text>}
      {sum.running ? (
        <Text color={t.muted}>
          Running {sum.done}/{checks.length} checks…
        </Text>
      ) : (
        <Text>
          <Text color={t.success}>{sum.passed} passed</Text>
          {sum.warnings > 0 && (
            <Text color={t.warning}>
              {" · "}
              {sum.warnings} {sum.warnings === 1 ? "warning" : "warnings"}
            </Text>
          )}
          {sum.failed > 0 && <Text color={t.danger}>{" · "}{sum.failed} failed</Text>}
        </Text>
      )}
      <Text> </Text>
      <Box gap={2}>
        <Text>
          <Text color={t.accent} bold>
            r
          </Text>
          <Text color={t.subtle}> run again</Text>
        </Text>
        <Text>
          <Text color={t.accent} bold>
            esc
          </Text>
          <Text color={t.subtle}> close</Text>
        </Text>
      </Box>
    </Box>
  );
}
