import { AuthGate } from "./app/AuthGate";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { WrongAppGate } from "./app/WrongAppGate";
import { UpdateGate } from "./app/updates/UpdateGate";

export function App() {
  return (
    <ErrorBoundary>
      <AuthGate />
      <UpdateGate />
      <WrongAppGate />
    </ErrorBoundary>
  );
}
