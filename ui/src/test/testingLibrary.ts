// The tests' "@testing-library/react": Preact's testing library, made to wait as React's does.
// - React's act, after an async callback, flushes, then waits a macrotask and flushes again until
//   no more work comes (a chunk's import, a fetch answered by the fake bridge); Preact's flushes once.
// - React's library unmounts inside act, so effect cleanups have run when unmount() returns;
//   Preact defers them to after the next paint.
import { options } from "preact";
// the app's effect scheduling first (a task of their own, as React's): act() counts what it asks for
import "../app/reactParity";
import { act as preactAct, cleanup as preactCleanup, render as preactRender, renderHook as preactRenderHook } from "@testing-library/preact";

export * from "@testing-library/preact";

const realSetImmediate = globalThis.setImmediate;
const macrotask = () => new Promise<void>((resolve) => realSetImmediate(resolve));

// Renders and effects asked for outside act, counted so that act waits until none are asked for.
let scheduled = 0;
options.debounceRendering = (render) => {
  scheduled++;
  queueMicrotask(render);
};
const scheduleEffects = options.requestAnimationFrame;
options.requestAnimationFrame = (flush) => {
  scheduled++;
  scheduleEffects!(flush);
};

const isThenable = (value: unknown): value is PromiseLike<unknown> => typeof (value as PromiseLike<unknown> | null)?.then === "function";

export function act(callback: () => unknown): Promise<void> {
  let pending = false;
  const done = preactAct(() => {
    const result = callback();
    pending = isThenable(result);
    return result as void;
  });
  if (!pending) return done;
  return done.then(async () => {
    do {
      scheduled = 0;
      await macrotask();
      await preactAct(() => {});
    } while (scheduled > 0);
  });
}

const unmountingInAct = <T extends { unmount(): void }>(view: T): T => ({ ...view, unmount: () => void preactAct(() => view.unmount()) });

export const render = ((...args: Parameters<typeof preactRender>) => unmountingInAct(preactRender(...args))) as typeof preactRender;
export const renderHook = ((callback, options) => unmountingInAct(preactRenderHook(callback, options))) as typeof preactRenderHook;
export const cleanup: typeof preactCleanup = () => void preactAct(() => preactCleanup());
