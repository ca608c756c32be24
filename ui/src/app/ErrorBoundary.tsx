import { Component, type ErrorInfo, type ReactNode } from "react";
import "./shell.css";

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  // Preact hands a component stack only with preact/debug, which the bundle leaves out; the
  // error's own stack still names the component that threw.
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ErrorBoundary] render crashed:", error, info.componentStack ?? "");
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="gate crash" role="alert">
        <div className="gate-body">
          <h2>Something went wrong</h2>
          <p>The app hit an unexpected error. Reloading usually clears it — your clock-in is unaffected.</p>
          <pre className="crash-message">{error.message}</pre>
          <button type="button" className="primary" onClick={() => window.location.reload()}>
            Reload app
          </button>
          <p className="muted small">If it keeps happening, send this message to your HR administrator.</p>
        </div>
      </div>
    );
  }
}
