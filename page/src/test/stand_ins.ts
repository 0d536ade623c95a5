// Stand-ins for services other modules provide, for a test that drives one
// module: each named one does nothing, so a call the test did not name
// still fails as it would in the page.
import { plug, type Plugins } from "../registry/plugins";

type Quiet = { [K in keyof Plugins]: ReturnType<Plugins[K]> extends void ? K : never }[keyof Plugins];

export function plug_quiet(...names: Quiet[]): void {
  plug(Object.fromEntries(names.map((n) => [n, () => undefined])) as Partial<Plugins>);
}
