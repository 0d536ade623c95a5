// @vitest-environment jsdom
import { expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { unplugged } from "../registry/plugins";
import "./modules";

// The page's modules between them fill every entry of the registry.
it("leaves no registry entry unfilled", () => {
  expect(unplugged()).toEqual([]);
});
