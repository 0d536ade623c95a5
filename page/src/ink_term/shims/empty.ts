// Node modules the renderer imports but never reaches in the page
// (tty, fs, os, child_process, module, assert): harmless stand-ins.
const none = (): undefined => undefined;
export const isatty = (): boolean => false;
export const readFileSync = (): string => "";
export const existsSync = (): boolean => false;
export const EOL = "\n";
export const platform = (): string => "linux";
export const release = (): string => "";
export const execFileSync = none;
export const spawnSync = none;
export const createRequire = () => none;
export class WriteStream {}
export class ReadStream {}
export const ok = none;
export default { isatty, readFileSync, existsSync, EOL, platform, release, execFileSync, spawnSync, createRequire, ok };
