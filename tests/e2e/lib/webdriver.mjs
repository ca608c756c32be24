// The few WebDriver commands the tests use, over Node's fetch. Every request has a time limit:
// a session the browser cannot open would otherwise hang with no end.
export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body, timeoutMs = 30000) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const doc = await res.json();
    if (!res.ok) {
      const v = doc.value ?? {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error ?? res.status} ${v.message ?? ""}`);
    }
    return doc.value;
  }

  async ready() {
    const v = await this.request("GET", "/status", undefined, 2000);
    return v && v.ready !== false;
  }

  async open() {
    const v = await this.request("POST", "/session", { capabilities: {} }, 30000);
    this.session = v.sessionId;
    return v;
  }

  // A new session on the same browser, after the old one was deleted (a crashed page ends it).
  async reopen() {
    await this.close().catch(() => {});
    return this.open();
  }

  async close() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.request("DELETE", `/session/${id}`, undefined, 5000);
  }

  execute(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  executeAsync(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  windowRect() {
    return this.request("GET", `/session/${this.session}/window/rect`);
  }

  // Elements, by CSS selector; null when none matches.
  async find(css) {
    const found = await this.request("POST", `/session/${this.session}/elements`, { using: "css selector", value: css });
    return found.length ? found[0][ELEMENT] : null;
  }

  click(id) {
    return this.request("POST", `/session/${this.session}/element/${id}/click`, {});
  }

  type(id, text) {
    return this.request("POST", `/session/${this.session}/element/${id}/value`, { text });
  }

  // One key pressed and released as a keyboard would (Tab is "\uE004", Escape "\uE00C").
  pressKey(key) {
    const actions = [
      { type: "keyDown", value: key },
      { type: "keyUp", value: key },
    ];
    return this.request("POST", `/session/${this.session}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  }
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
