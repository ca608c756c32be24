// Where Preact, which runs the interface through preact/compat, does otherwise than React did,
// and the app relied on React's way. The bundle's entry and the tests load this.
//
// Effects: React runs them in a task of their own soon after a render. Preact waits for the next
// frame (or 35 ms), and a hidden window draws no frames and may hold its timers back.
//
// Controlled fields: React keeps one showing its value: after a change the state did not take (a
// refused character, a switch whose toggle failed or waits on an answer) it puts the rendered
// value back. Preact writes the value only when it renders the field again; here it is put back
// after each input or change event, once the renders the handler asked for have run.
import { options } from "preact";

interface Rendered {
  value: unknown;
  checked: unknown;
}
type Field = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;
// Preact keeps a vnode's element only under its internal name, __e (preact/debug reads it so).
interface ElementVNode {
  type: unknown;
  props: Record<string, unknown>;
  __e?: Element | null;
}

const effectsDue: (() => void)[] = [];
const effectsChannel = new MessageChannel();
effectsChannel.port1.onmessage = () => {
  for (const flush of effectsDue.splice(0)) flush();
};
options.requestAnimationFrame = (flush) => {
  if (effectsDue.push(flush) === 1) effectsChannel.port2.postMessage(null);
};

const rendered = new WeakMap<EventTarget, Rendered>();
const FIELDS = new Set(["input", "select", "textarea"]);

function restore(field: Field): void {
  const last = rendered.get(field);
  if (!last) return;
  if (last.value !== undefined && field.value !== String(last.value)) field.value = String(last.value);
  if (last.checked !== undefined && field instanceof HTMLInputElement && field.checked !== Boolean(last.checked)) field.checked = Boolean(last.checked);
}

const previousDiffed = options.diffed;
options.diffed = (vnode) => {
  previousDiffed?.(vnode);
  const { type, props, __e: element } = vnode as unknown as ElementVNode;
  if (element && typeof type === "string" && FIELDS.has(type) && (props.value !== undefined || props.checked !== undefined)) {
    rendered.set(element, { value: props.value, checked: props.checked });
  }
};

const previousEvent = options.event;
options.event = (e) => {
  const event = previousEvent ? previousEvent(e) : e;
  const field = e.currentTarget;
  if ((e.type === "input" || e.type === "change") && field && rendered.has(field)) {
    // The handler runs after this, and the render it asks for in a microtask it queues: the
    // second microtask here comes after that render.
    queueMicrotask(() => queueMicrotask(() => restore(field as Field)));
  }
  return event;
};
