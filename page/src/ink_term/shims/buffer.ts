// Node's Buffer for key parsing: bytes from UTF-8 text and back.
class Bytes extends Uint8Array {
  override toString(): string {
    return new TextDecoder().decode(this);
  }
}

export const Buffer = {
  from(value: string | ArrayLike<number>): Uint8Array {
    const bytes = typeof value === "string" ? new TextEncoder().encode(value) : Uint8Array.from(value);
    const b = new Bytes(bytes.length);
    b.set(bytes);
    return b;
  },
  isBuffer(value: unknown): boolean {
    return value instanceof Bytes;
  },
};
export default { Buffer };
