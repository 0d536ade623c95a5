// Self-update in the real window. An older build of the program
// (corvane-update-test, 0.2.2, which trusts a stand-in server and key given in
// its environment), installed for the user as make install does
// (packaging/linux/install.sh into ~/.local), runs with a profile and an
// argument; an HTTPS server on 127.0.0.1 with a certificate and a minisign
// key made here offers this build's release archive (0.2.5, made by
// make package) as the update. The user checks, sees one toast, updates: the
// archive downloads with progress, is verified and unpacked beside the old
// program while the shell pane still runs; then the panes stop, the program
// and its libraries are renamed over the old ones and the program starts
// again in place, reporting 0.2.5 with What's new for 0.2.5, 0.2.4 and 0.2.3.
// Refused packages (tampered, another key, a signature over other bytes, a
// folder that refuses the new files) leave the shell running; a copy its
// package manager installed says so and never downloads.
import { execFileSync } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { dirname, join } from "node:path";
import { alive, assert, assertEqual, attach, binary, call, finish, focusedShellPane, freshHome, launch, programPids, removeHome, root, scratchDir, test, waitFor, xdoKeys } from "./lib.mjs";

const buildDir = dirname(binary);
const olderBuild = join(buildDir, "corvane-update-test");
const archiveName = readdirSync(buildDir).find((n) => /^corvane-[\d.]+-linux-x86_64\.tar\.gz$/.test(n));
for (const [what, there] of [[olderBuild, existsSync(olderBuild)], [`the release archive in ${buildDir}`, archiveName]]) {
  if (!there) {
    console.log(`FAIL the update journey needs ${what}, built with the program's tests (make package)`);
    process.exit(1);
  }
}
const work = scratchDir("corvane-update-");

// The server's certificate, trusted by the older build through its CA setting.
const certFile = join(work, "cert.pem");
const keyFile = join(work, "key.pem");
execFileSync(
  "openssl",
  ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out", certFile],
  { stdio: "pipe" },
);

// A minisign key pair made for this run: the public key in the form the
// updater settings hold (base64 of the public-key file).
function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const idText = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const file = `untrusted comment: minisign public key ${idText}\n${Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64")}\n`;
  return { keyId, idText, privateKey, pubkey: Buffer.from(file).toString("base64") };
}

// A minisign signature file over data: pre-hashed (BLAKE2b-512, minisign's
// default) or over the bytes themselves.
function signature(key, data, { prehashed = true } = {}) {
  const signed = sign(null, prehashed ? createHash("blake2b512").update(data).digest() : Buffer.from(data), key.privateKey);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:corvane\thashed`;
  const global = sign(null, Buffer.concat([signed, Buffer.from(trusted)]), key.privateKey);
  const line = Buffer.concat([Buffer.from(prehashed ? "ED" : "Ed"), key.keyId, signed]).toString("base64");
  return `untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trusted}\n${global.toString("base64")}\n`;
}

const trusted = minisignKey();
const stranger = minisignKey();

// The stand-in update server. A package marked `hold` stops halfway until
// the test lets it go on, so the journey can look at the download under way.
const served = { manifest: { version: "0.2.2" }, checks: 0, packages: new Map(), hold: null, fetched: [] };
const server = createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, (req, res) => {
  if (req.url === "/updates/latest.json") {
    served.checks++;
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify(served.manifest));
    return;
  }
  const bytes = served.packages.get(req.url);
  if (bytes) served.fetched.push(req.url);
  if (!bytes) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
  if (served.hold?.path !== req.url) {
    res.end(bytes);
    return;
  }
  const half = bytes.length >> 1;
  res.write(bytes.subarray(0, half));
  served.hold.reached();
  served.hold.release.then(() => res.end(bytes.subarray(half)));
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const base = `https://127.0.0.1:${server.address().port}`;

const offer = (version, entry) => ({
  version,
  notes: `Corvane ${version}`,
  pub_date: "2026-12-14T09:00:00Z",
  platforms: { "linux-x86_64": entry },
});

// The older build, installed for the user as make install does it.
const home = freshHome();
const from = join(work, "older");
mkdirSync(from);
copyFileSync(olderBuild, join(from, "corvane"));
chmodSync(join(from, "corvane"), 0o755);
for (const part of ["corvane-libs", "icons"])
  if (existsSync(join(buildDir, part))) execFileSync("cp", ["-RP", join(buildDir, part), join(from, part)]);
execFileSync("sh", [join(root, "packaging/linux/install.sh"), "--from", from], {
  env: { ...process.env, ...home.env, PREFIX: join(home.home, ".local") },
  stdio: "pipe",
});
const appDir = join(home.home, ".local/lib/corvane");
const appExe = join(appDir, "corvane");
const installedNames = readdirSync(appDir).sort();
const olderBytes = createHash("sha256").update(readFileSync(appExe)).digest("hex");
const release = readFileSync(join(buildDir, archiveName));
const releaseVersion = archiveName.split("-")[1];
const releaseProgram = execFileSync("tar", ["-xzOf", join(buildDir, archiveName), `corvane-${releaseVersion}/corvane`], { maxBuffer: 1 << 30 });
const releaseHash = createHash("sha256").update(releaseProgram).digest("hex");
const exeHash = () => createHash("sha256").update(readFileSync(appExe)).digest("hex");

const project = join(work, "project");
mkdirSync(project);
const profile = "e2e";
home.program = appExe;
const data = join(home.env.XDG_CONFIG_HOME, `Corvane-${profile}`);
mkdirSync(data, { recursive: true });
// A user of 0.2.2 who has seen that version's notes.
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.2", webgl: false }));
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const env = {
  SHELL: "/bin/bash",
  CORVANE_PROFILE: profile,
  CORVANE_TEST_UPDATE_ENDPOINT: `${base}/updates/latest.json`,
  CORVANE_TEST_UPDATE_PUBKEY: trusted.pubkey,
  CORVANE_TEST_UPDATE_CA: certFile,
};

const state = (page) => page.execute(() => window.__corvane_e2e?.getState() ?? null);
const until = (page, pred, what) => waitFor(async () => pred(await state(page)), what, 30000);

// Every toast and every label of the update button the page ever shows.
const watchWhatUserSees = (page) =>
  page.execute(() => {
    window.__seen = { toasts: [], labels: [] };
    const look = () => {
      for (const t of document.querySelectorAll(".toast")) {
        if (t.__counted) continue;
        t.__counted = true;
        const d = t.querySelector(".toast-description")?.textContent;
        window.__seen.toasts.push(t.querySelector(".toast-title").textContent + (d === undefined ? "" : ` — ${d}`));
      }
      const label = document.querySelector(".update-btn")?.textContent.trim();
      if (label && window.__seen.labels.at(-1) !== label) window.__seen.labels.push(label);
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
    look();
  });
const seen = (page) => page.execute(() => window.__seen);
const sawToast = (page, text) => waitFor(async () => (await seen(page)).toasts.includes(text), `the toast "${text}"`, 30000);

const dialogPage = (page) => page.execute(() => document.querySelector(".settings-page")?.getAttribute("data-page") ?? null);

// Settings → About → Check for updates, then the dialog closed again.
async function checkFromAbout(page) {
  await xdoKeys(home, "ctrl+comma");
  await waitFor(async () => (await dialogPage(page)) !== null, "the settings dialog");
  await (await page.$('.settings-nav-item[data-page="about"]')).click();
  await waitFor(async () => (await dialogPage(page)) === "about", "the About page");
  const button = await page.$("button=Check for updates");
  await button.click();
  await xdoKeys(home, "Escape");
  await waitFor(async () => (await dialogPage(page)) === null, "the dialog to close");
}

// The status-bar button, then the card's "Update and restart".
async function acceptUpdate(page, version) {
  const button = await page.$(".update-btn");
  await waitFor(async () => (await button.getText()).includes(`Update to ${version}`), `the button "Update to ${version}"`);
  await button.click();
  const card = await page.$('[role="dialog"][aria-label="Update"]');
  await card.waitForExist({ timeout: 10000 });
  assertEqual(await (await card.$("h2")).getText(), `Corvane ${version} is ready`, "card title");
  await (await card.$("button.primary")).click();
}

const screenHas = (page, id, needle) =>
  waitFor(() => page.execute((id, needle) => window.__corvane_e2e_terminal.screen(id).some((l) => l.includes(needle)), id, needle), `"${needle}" on screen`);

const cmdline = (pid) => readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0");
const environ = (pid) => readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");

await test("the program itself carries no test update settings", async () => {
  assertEqual(releaseVersion, "0.2.5", "the release archive's version");
  assert(!readFileSync(binary).includes("CORVANE_TEST_UPDATE_"), "the program names a test update variable");
  assert(!releaseProgram.includes("CORVANE_TEST_UPDATE_"), "the released program names a test update variable");
  assert(readFileSync(olderBuild).includes("CORVANE_TEST_UPDATE_ENDPOINT"), "the update-test build reads its server from the environment");
});

let app = await launch({ home, env, program: appExe, args: ["--open", project] });
let relaunched = null;
let pid = null;
try {
  const { page } = app;
  const paneId = await focusedShellPane(page);
  const ptyId = await page.execute((id) => window.__corvane_e2e_terminal.ptyId(id), paneId);
  [pid] = programPids(home.home, appExe);
  assert(pid, "the program's process");
  const shellPidFile = join(home.home, "shell.pid");
  assert((await call(page, "pty_write", { id: ptyId, data: `echo $$ > ${shellPidFile}\n` })).ok, "pty_write");
  const shellPid = await waitFor(() => existsSync(shellPidFile) && Number(readFileSync(shellPidFile, "utf8")), "the shell's pid");
  let answers = 0;
  const shellAnswers = async () => {
    answers++;
    assert(alive(shellPid), "the shell pane's process ended");
    assert((await call(page, "pty_write", { id: ptyId, data: `echo answer-$((${answers}*1000))\n` })).ok, "pty_write");
    await screenHas(page, paneId, `answer-${answers * 1000}`);
  };
  await watchWhatUserSees(page);

  await test("the older build reports its own version and checks on request", async () => {
    assertEqual((await call(page, "app_info")).value.version, "0.2.2", "version before the update");
    const rows = [
      { manifest: { version: "0.2.2" }, toast: "Corvane is up to date" },
      { manifest: { ...offer("0.2.5"), platforms: { "windows-x86_64": { url: `${base}/x`, signature: "x" } } }, toast: "Couldn't check for updates — the platform `linux-x86_64` was not found in the response `platforms` object" },
      { manifest: offer("0.2.5", { signature: "x" }), toast: "Couldn't check for updates — the `url` field was not set on the updater response" },
      { manifest: offer("0.2.5", { url: `${base}/corvane-0.2.5` }), toast: "Couldn't check for updates — the `signature` field was not set on the updater response" },
    ];
    for (const row of rows) {
      served.manifest = row.manifest;
      await checkFromAbout(page);
      await sawToast(page, row.toast);
    }
    assertEqual((await state(page)).ui.update, null, "no update offered");
  });

  // Each refusal is offered as a build of its own, so its toast shows it was
  // the one checked.
  const small = Buffer.from("#!/bin/sh\necho refused\n");
  const staged = join(appDir, `.corvane.update-${pid}`);
  const refusals = [
    { name: "a tampered package", bytes: Buffer.concat([small, Buffer.from("x")]), sig: signature(trusted, small), error: "The signature verification failed" },
    { name: "a signature by another key", bytes: small, sig: signature(stranger, small), error: `The signature was made with key ${stranger.idText}, not the trusted key ${trusted.idText}` },
    { name: "a signature over other bytes", bytes: small, sig: signature(trusted, "other bytes", { prehashed: false }), error: "The signature verification failed" },
    { name: "a folder that refuses the new files", bytes: small, sig: signature(trusted, small), error: `Could not write the update to ${appDir}: File exists`, arrange: () => mkdirSync(staged), undo: () => rmdirSync(staged) },
  ];
  for (const [i, row] of refusals.entries()) {
    await test(`${row.name} is refused and every pane keeps running`, async () => {
      const version = `0.2.3-${i + 1}`;
      const path = `/refused-${i + 1}`;
      served.packages.set(path, row.bytes);
      served.manifest = offer(version, { url: `${base}${path}`, signature: row.sig });
      row.arrange?.();
      const before = readdirSync(appDir).sort();
      try {
        await checkFromAbout(page);
        await sawToast(page, `Corvane ${version} is available — Click "Update" in the status bar when it suits you.`);
        await acceptUpdate(page, version);
        await sawToast(page, `The update didn't install — ${row.error}`);
        const record = (await state(page)).ui.update;
        assertEqual([record.version, record.state, record.error], [version, "error", row.error], "update record");
        await shellAnswers();
        assertEqual(readdirSync(appDir).sort(), before, "the program's folder");
        assertEqual(exeHash(), olderBytes, "the program's file");
      } finally {
        row.undo?.();
      }
    });
  }

  await test("a copy its package manager installed says the new version is out and never replaces itself", async () => {
    const mark = join(appDir, "updated-by-package-manager");
    writeFileSync(mark, "dpkg\n");
    served.fetched = [];
    try {
      served.packages.set("/corvane-0.2.4", release);
      served.manifest = offer("0.2.4", { url: `${base}/corvane-0.2.4`, signature: signature(trusted, release) });
      await xdoKeys(home, "ctrl+comma");
      await waitFor(async () => (await dialogPage(page)) !== null, "the settings dialog");
      await (await page.$('.settings-nav-item[data-page="about"]')).click();
      await waitFor(async () => (await dialogPage(page)) === "about", "the About page");
      await (await page.$("button=Check for updates")).click();
      await sawToast(page, "Corvane 0.2.4 is available — Your system's package manager installs it.");
      const versionRow = () =>
        page.execute(() => [...document.querySelectorAll(".settings-row")].find((r) => r.querySelector(".settings-label > div")?.textContent === "Version")?.querySelector(".settings-text")?.textContent);
      await waitFor(async () => (await versionRow()) === "Corvane 0.2.4 is available. Your system's package manager installs it.", "the About page's line");
      await xdoKeys(home, "Escape");
      await waitFor(async () => (await dialogPage(page)) === null, "the dialog to close");
      assertEqual(await page.execute(() => document.querySelector(".update-btn")?.textContent ?? null), null, "an update button");
      // Asked all the same, the program refuses to replace itself.
      const refused = await call(page, "plugin:updater|download", { rid: 1 });
      assertEqual(refused, { ok: false, error: "Your system's package manager installs Corvane's updates." }, "the download");
      await shellAnswers();
      assertEqual(served.fetched, [], "packages fetched");
      assertEqual(readdirSync(appDir).sort(), [...installedNames, "updated-by-package-manager"].sort(), "the program's folder");
      assertEqual(exeHash(), olderBytes, "the program's file");
    } finally {
      rmSync(mark, { force: true });
    }
  });

  await test("0.2.5 is announced by exactly one toast however often it is found", async () => {
    served.packages.set("/corvane-0.2.5", release);
    served.manifest = offer("0.2.5", { url: `${base}/corvane-0.2.5`, signature: signature(trusted, release) });
    const checks = served.checks;
    await checkFromAbout(page);
    await sawToast(page, 'Corvane 0.2.5 is available — Click "Update" in the status bar when it suits you.');
    await checkFromAbout(page);
    await waitFor(() => served.checks === checks + 2, "the second check");
    await shellAnswers();
    const offers = (await seen(page)).toasts.filter((t) => t.startsWith("Corvane 0.2.5 is available"));
    assertEqual(offers.length, 1, "toasts offering 0.2.5");
    assertEqual((await state(page)).ui.update, { version: "0.2.5", notes: "Corvane 0.2.5", state: "available" }, "update record");
  });

  await test("the update downloads with progress, stops the panes, replaces the program and starts it again", async () => {
    const before = cmdline(pid);
    let release_rest;
    const reached = new Promise((ok) => {
      served.hold = { path: "/corvane-0.2.5", reached: ok, release: new Promise((go) => (release_rest = go)) };
    });
    await acceptUpdate(page, "0.2.5");
    await reached;
    // Halfway: the bar says so, the bytes go beside the old file, and the
    // shell still runs.
    await waitFor(async () => (await seen(page)).labels.some((l) => /^Downloading ([1-9]\d?)%$/.test(l)), "a download under way");
    assertEqual(readdirSync(appDir).sort(), [`.corvane.update-${pid}`, ...installedNames], "the program's folder while downloading");
    assertEqual(exeHash(), olderBytes, "the program's file while downloading");
    await shellAnswers();
    release_rest();
    // Verified and written beside the old file before anything stops.
    await waitFor(() => !alive(shellPid), "the panes to be stopped", 60000);
    await waitFor(() => exeHash() === releaseHash, "the new program in place of the old one", 60000);
    // The staging folder goes right after the renames.
    await waitFor(() => JSON.stringify(readdirSync(appDir).sort()) === JSON.stringify(installedNames), "the program's folder as installed", 30000);
    // Read while the program replaces its image, its environment is empty.
    const inspector = await waitFor(() => environ(pid).find((e) => e.startsWith("WEBKIT_INSPECTOR_SERVER=")), "the restarted program's environment", 60000);
    relaunched = await attach(inspector.split("=")[1], 60000);
    const next = relaunched.page;
    assertEqual(readlinkSync(`/proc/${pid}/exe`), appExe, "the running file");
    assertEqual(cmdline(pid), before, "the command line");
    assert(environ(pid).includes(`CORVANE_PROFILE=${profile}`), "the profile");
    await until(next, (s) => s?.ready, "the relaunched page");
    const info = (await call(next, "app_info")).value;
    assertEqual([info.version, info.profile], ["0.2.5", profile], "version and profile after the update");
  });

  await test("What's new lists the versions since 0.2.2, and closing it marks 0.2.5 seen", async () => {
    assert(relaunched, "the program did not start again");
    const next = relaunched.page;
    const dialog = await next.$('[role="dialog"][aria-label="What\'s new"]');
    await dialog.waitForExist({ timeout: 30000 });
    await waitFor(async () => (await dialog.getText()).includes("Updated to 0.2.5"), "the heading");
    const headings = await next.execute(() => [...document.querySelectorAll(".whats-new h3")].map((h) => h.textContent));
    assertEqual(headings, ["0.2.5 · December 2026", "0.2.4 · December 2026", "0.2.3 · December 2026"], "sections");
    await (await dialog.$("button=Got it")).click();
    await until(next, (s) => s.settings.lastSeenVersion === "0.2.5" && !s.ui.whatsNew, "the version marked seen");
    // The layout came back with a shell that runs.
    await waitFor(
      () => next.execute(() => {
        const id = window.__corvane_e2e.getState().focusedPaneId;
        return Boolean(id && window.__corvane_e2e_terminal?.ptyId(id));
      }),
      "a running shell after the update",
      30000,
    );
  });
} finally {
  await relaunched?.close();
  await app.close();
  if (pid && alive(pid)) process.kill(pid, "SIGTERM");
  await waitFor(() => !pid || !alive(pid), "the program to end", 20000).catch(() => undefined);
  server.close();
  await removeHome(home);
}
finish();
