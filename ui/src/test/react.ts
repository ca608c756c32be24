// The tests' "react": preact/compat, and the Profiler it lacks. React calls a Profiler's onRender
// once per commit that renders anything inside it. Preact commits each re-rendered component on
// its own: here each such commit counts, so an update that renders two components inside counts
// twice where React counts once (never less than React). Preact's public API names no commit hook
// nor parent: options.__c (a commit, with its root vnode) and vnode.__ (the parent) are the
// mangled names preact/debug relies on too.
import { Component, options, type ComponentChildren } from "preact";

// @ts-expect-error preact/compat's types are one `export =` namespace; the module has named exports
export * from "preact/compat";
export { default } from "preact/compat";

type Phase = "mount" | "update";
interface ProfilerProps {
  id: string;
  onRender: (id: string, phase: Phase) => void;
  children?: ComponentChildren;
}
interface InternalVNode {
  __?: InternalVNode | null;
  __c?: unknown;
}
const internal = options as typeof options & { __c?: (root: InternalVNode, queue: unknown[]) => void };

const mounted = new Set<Profiler>();

const previousCommit = internal.__c;
internal.__c = (root, queue) => {
  previousCommit?.(root, queue);
  for (const profiler of mounted) {
    for (let v = root.__; v; v = v.__) if (v.__c === profiler) profiler.props.onRender(profiler.props.id, "update");
  }
};

export class Profiler extends Component<ProfilerProps> {
  componentDidMount() {
    mounted.add(this);
    this.props.onRender(this.props.id, "mount");
  }
  componentDidUpdate() {
    this.props.onRender(this.props.id, "update");
  }
  componentWillUnmount() {
    mounted.delete(this);
  }
  render() {
    return this.props.children;
  }
}
