// The Debian package of this build (make package), as apt installs it: its
// contents and dependencies as dpkg-deb lists them, then `apt-get install
// ./corvane_<version>_<arch>.deb`, the program started from /usr with a
// shell in its window, refusing to replace itself, and the package removed
// again. Installing needs root: without it the journey says so and skips.
// The install goes into a mount namespace of its own whose /usr, /var and
// /etc take the writes (apt, dpkg and their triggers), so the journeys beside
// it never see the package; where no such namespace may be made it goes
// into the machine itself, and is removed again whatever happens.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, assertEqual, binary, call, finish, focusedShellPane, freshHome, launch, removeHome, scratchDir, test, waitFor } from "./lib.mjs";

const buildDir = dirname(binary);
const deb = readdirSync(buildDir).find((n) => /^corvane_[\d.]+_[a-z0-9]+\.deb$/.test(n));
if (!deb) {
  console.log(`FAIL the package journey needs the .deb in ${buildDir} (make package)`);
  process.exit(1);
}
const debPath = join(buildDir, deb);
const version = deb.split("_")[1];
const sh = (cmd, args) => execFileSync(cmd, args, { encoding: "utf8", stdio: "pipe" });

const root = process.getuid() === 0;
if (!root) console.log("skipped: installing the package needs root");
const inNamespace = process.env.CORVANE_PACKAGE_VIEW === "namespace";
let status = null;
if (root && !inNamespace && spawnSync("unshare", ["-m", "true"]).status !== 0) status = 77;
if (root && !inNamespace && status === null) {
  // This file once more, in a namespace whose /usr, /var and /etc are laid
  // over with a scratch folder (77: no such namespace may be made here).
  const scratch = scratchDir("corvane-package-view-");
  const r = spawnSync(
    "unshare",
    [
      "-m",
      "sh",
      "-c",
      `mount --make-rprivate / && mount -t tmpfs tmpfs "$1" || exit 77
       for d in usr var etc; do
         mkdir -p "$1/$d/up" "$1/$d/work" &&
           mount -t overlay overlay -o "lowerdir=/$d,upperdir=$1/$d/up,workdir=$1/$d/work" "/$d" || exit 77
       done
       shift
       exec "$@"`,
      "sh",
      scratch,
      process.execPath,
      fileURLToPath(import.meta.url),
    ],
    { stdio: "inherit", env: { ...process.env, CORVANE_PACKAGE_VIEW: "namespace" } },
  );
  status = r.status;
  if (status !== 77) process.exit(status ?? 1);
}
if (status === 77) console.log("(no mount namespace may be made here: the package goes into the machine itself)");

await test("dpkg-deb lists the program, its libraries, entry, icons and the libraries it needs", async () => {
  const fields = sh("dpkg-deb", ["-f", debPath, "Package", "Version", "Architecture", "Depends"]);
  assert(fields.includes("Package: corvane\n"), fields);
  assert(fields.includes(`Version: ${version}\n`), fields);
  for (const dep of ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libcurl4", "libc6"])
    assert(new RegExp(`Depends: .*\\b${dep}\\b`).test(fields), `${dep} in ${fields}`);
  const contents = sh("dpkg-deb", ["-c", debPath])
    .split("\n")
    .map((l) => l.split(/\s+/).slice(5).join(" "))
    .filter(Boolean);
  const needed = [
    "./usr/bin/corvane -> ../lib/corvane/corvane",
    "./usr/lib/corvane/corvane",
    "./usr/lib/corvane/updated-by-package-manager",
    "./usr/share/applications/dev.corvane.Corvane.desktop",
    "./usr/share/icons/hicolor/scalable/apps/dev.corvane.Corvane.svg",
    ...[16, 24, 32, 48, 64, 128, 256].map((n) => `./usr/share/icons/hicolor/${n}x${n}/apps/dev.corvane.Corvane.png`),
  ];
  for (const path of needed) assert(contents.includes(path), `${path} in the package: ${contents.join("\n")}`);
  if (existsSync(join(buildDir, "corvane-libs")))
    assert(contents.includes("./usr/lib/corvane/corvane-libs/libcorvane-no-speech.so"), "the libraries beside the program");
});

const installedState = () => spawnSync("dpkg-query", ["-W", "-f", "${Status} ${Version}", "corvane"], { encoding: "utf8" }).stdout;
const apt = (...args) =>
  execFileSync("apt-get", ["-y", "-q", "-o", "DPkg::Lock::Timeout=600", ...args], {
    encoding: "utf8",
    stdio: "pipe",
    env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" },
    timeout: 900000,
  });

if (root && (inNamespace || status === 77)) {
  // A package of the machine's own is never touched.
  const owned = !inNamespace && installedState().startsWith("install ok installed");
  if (owned) console.log("skipped: a corvane package is installed on this machine; it is left alone");
  let installed = false;
  try {
    if (!owned)
      await test("apt installs the package, and the program runs from /usr with a shell", async () => {
        apt("install", debPath);
        installed = true;
        assertEqual(installedState(), `install ok installed ${version}`, "the package's state");
        execFileSync("desktop-file-validate", ["/usr/share/applications/dev.corvane.Corvane.desktop"], { stdio: "pipe" });
        assertEqual(sh("readlink", ["-f", "/usr/bin/corvane"]).trim(), "/usr/lib/corvane/corvane", "the command");
        const home = freshHome();
        const app = await launch({ home, program: "/usr/lib/corvane/corvane", env: { SHELL: "/bin/bash" } });
        try {
          const { page } = app;
          assertEqual((await call(page, "app_info")).value.version, version, "the version the program reports");
          const paneId = await focusedShellPane(page, 60000);
          const ptyId = await page.execute((id) => window.__corvane_e2e_terminal.ptyId(id), paneId);
          assert((await call(page, "pty_write", { id: ptyId, data: "echo from-$((6*7))-usr\n" })).ok, "pty_write");
          await waitFor(
            () => page.execute((id) => window.__corvane_e2e_terminal.screen(id).some((l) => l.includes("from-42-usr")), paneId),
            "the shell's answer",
          );
          const refused = await call(page, "plugin:updater|download", { rid: 1 });
          assertEqual(refused, { ok: false, error: "Your system's package manager installs Corvane's updates." }, "a download");
        } finally {
          await app.close();
          await removeHome(home);
        }
      });
    if (installed)
      await test("apt removes the package and all it installed", async () => {
        apt("purge", "corvane");
        installed = false;
        assertEqual(installedState(), "", "the package's state");
        for (const path of ["/usr/bin/corvane", "/usr/lib/corvane", "/usr/share/applications/dev.corvane.Corvane.desktop"])
          assert(!existsSync(path), `${path} is gone`);
      });
  } finally {
    if (installed) apt("purge", "corvane");
  }
}
finish();
