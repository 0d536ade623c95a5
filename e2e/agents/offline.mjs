// Loaded with `node --import` into agent programs that cannot be told to
// stay offline (Nanocoder's update check, Continue CLI's version lookup):
// a fetch to any host but this machine fails as an unreachable network does.
const LOOPBACK = new Set(["localhost", "127.0.0.1", "[::1]", "::1"]);
const real = globalThis.fetch;
globalThis.fetch = (input, init) => {
  const url = new URL(typeof input === "string" || input instanceof URL ? input : input.url);
  if (!LOOPBACK.has(url.hostname)) return Promise.reject(new TypeError("fetch failed", { cause: new Error(`offline: ${url.host}`) }));
  return real(input, init);
};
