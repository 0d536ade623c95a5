// Just enough of Node's streams for the renderer's type checks.
import { EventEmitter } from "./events";

export class Stream extends EventEmitter {}
export class Readable extends Stream {}
export class Writable extends Stream {
  write(_chunk: unknown, ..._rest: unknown[]): boolean {
    return true;
  }
  end(): void {}
}
export class PassThrough extends Writable {}
export default { Stream, Readable, Writable, PassThrough };
