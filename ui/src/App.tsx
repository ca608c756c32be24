import { ClockScreen } from "./screens/Home/ClockScreen";
import { SignInPage } from "./screens/SignIn/SignInPage";
import { useAuthStore } from "./stores/useAuthStore";

export function App() {
  const isLoading = useAuthStore((s) => s.isLoading);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  if (isAuthenticated) return <ClockScreen />;
  if (isLoading) return <main className="loading">Pelmo HR</main>;
  return <SignInPage />;
}
