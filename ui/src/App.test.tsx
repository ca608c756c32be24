import { render, screen } from "@testing-library/react";
import { App } from "./App";
import { useAuthStore } from "./stores/useAuthStore";

test("shows the sign-in page once no stored session is being restored", () => {
  useAuthStore.setState({ isLoading: false, isAuthenticated: false });
  render(<App />);
  expect(screen.getByText("Sign in to start tracking")).toBeTruthy();
});
