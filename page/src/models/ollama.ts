// Ollama's state, polled by whichever views are shown; the last answer is
// shared so a newly shown view starts from it.
import { useEffect, useState } from "react";
import { host_api } from "../host/host_api";
import type { OllamaStatus } from "../host/types";

let last: OllamaStatus | null = null;
const listeners = new Set<(s: OllamaStatus) => void>();

export function last_ollama_status(): OllamaStatus | null {
  return last;
}

async function ask(): Promise<void> {
  try {
    const status = await host_api.ollamaStatus();
    last = status;
    for (const l of listeners) l(status);
  } catch {
    // Keep the last answer.
  }
}

// Polls `ollama_status` at once and then every interval while the calling
// view is mounted.
export function useOllamaStatus(intervalMs: number): OllamaStatus | null {
  const [status, setStatus] = useState<OllamaStatus | null>(last);
  useEffect(() => {
    listeners.add(setStatus);
    void ask();
    const timer = setInterval(() => void ask(), intervalMs);
    return () => {
      clearInterval(timer);
      listeners.delete(setStatus);
    };
  }, [intervalMs]);
  return status;
}

export function refresh_ollama_status(): Promise<void> {
  return ask();
}
