import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge, jwtWithExp, paths, serve } from "../../test/fakeBridge";
import { logout } from "../../app/sessionClose";
import { useAuthStore } from "../../stores/useAuthStore";
import { SignInPage } from "./SignInPage";
import { loginFailureMessage } from "./signInMessages";
import { ApiError, type RequestConfig } from "../../api/transport";

const token = () => jwtWithExp(Math.floor(Date.now() / 1000) + 3600);
const me = { body: { data: { email: "ana@acme.test" } } };

function fill(label: string | RegExp, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

function signIn(workspace = "acme", identifier = "ana@acme.test", password = "pw") {
  fill("Workspace", workspace);
  fill("Email / Mobile / Employee ID", identifier);
  fill("Password", password);
  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
}

beforeEach(() => useAuthStore.setState({ isLoading: false }));

test("the form starts from the stored workspace, remembered identifier and choice", () => {
  localStorage.setItem("tenant_id", "acme");
  localStorage.setItem("remembered_email", "ana");
  localStorage.setItem("remember_me", "1");
  render(<SignInPage />);
  expect((screen.getByLabelText("Workspace") as HTMLInputElement).value).toBe("acme");
  expect(screen.getByText(".pelmo.app")).toBeTruthy();
  expect((screen.getByLabelText("Email / Mobile / Employee ID") as HTMLInputElement).value).toBe("ana");
  expect((screen.getByLabelText("Remember me") as HTMLInputElement).checked).toBe(true);
});

test("show/hide toggles the password field", () => {
  render(<SignInPage />);
  const field = screen.getByLabelText("Password") as HTMLInputElement;
  expect(field.type).toBe("password");
  fireEvent.click(screen.getByRole("button", { name: "Show password" }));
  expect(field.type).toBe("text");
  expect(screen.getByRole("button", { name: "Hide password" })).toBeTruthy();
});

test("remember me stores the identifier; unticked removes both keys", async () => {
  serve({ "POST /auth/login": { status: 401, body: { message: "Invalid credentials" } } });
  render(<SignInPage />);
  fireEvent.click(screen.getByLabelText("Remember me"));
  signIn();
  await screen.findByText("Invalid credentials");
  expect(localStorage.getItem("remember_me")).toBe("1");
  expect(localStorage.getItem("remembered_email")).toBe("ana@acme.test");
  fireEvent.click(screen.getByLabelText("Remember me"));
  signIn();
  await waitFor(() => expect(localStorage.getItem("remember_me")).toBeNull());
  expect(localStorage.getItem("remembered_email")).toBeNull();
});

test("the two-factor code keeps digits only, at most eight, and needs six", async () => {
  serve({
    "POST /auth/login": { body: { data: { requiresTwoFactor: true, tempToken: "t1" } } },
    "POST /auth/2fa/verify": { body: { data: { accessToken: token(), refreshToken: "r1" } } },
    "GET /auth/me": me,
  });
  render(<SignInPage />);
  signIn();
  await screen.findByText("Two-factor verification");
  const code = screen.getByPlaceholderText("000000") as HTMLInputElement;
  const verify = screen.getByRole("button", { name: "Verify" }) as HTMLButtonElement;
  fireEvent.change(code, { target: { value: "12345" } });
  expect(verify.disabled).toBe(true);
  // a refused character does not stay in the field
  fireEvent.change(code, { target: { value: "12345x" } });
  await waitFor(() => expect(code.value).toBe("12345"));
  fireEvent.submit(verify.closest("form")!);
  expect(paths()).not.toContain("POST /auth/2fa/verify");
  fireEvent.change(code, { target: { value: "12 34 56 78 90" } });
  expect(code.value).toBe("12345678");
  expect(verify.disabled).toBe(false);
  fireEvent.click(verify);
  await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));
  expect(fakeBridge().requests.find((r) => r.path === "/auth/2fa/verify")?.json).toEqual({ tempToken: "t1", code: "12345678" });
});

test("a wrong two-factor code shows the fallback and the busy state ends", async () => {
  serve({
    "POST /auth/login": { body: { data: { requiresTwoFactor: true, tempToken: "t1" } } },
    "POST /auth/2fa/verify": { status: 400, body: {} },
  });
  render(<SignInPage />);
  signIn();
  await screen.findByText("Two-factor verification");
  fireEvent.change(screen.getByPlaceholderText("000000"), { target: { value: "000000" } });
  fireEvent.click(screen.getByRole("button", { name: "Verify" }));
  await screen.findByText("Invalid verification code");
  expect(screen.getByRole("button", { name: "Verify" })).toBeTruthy();
});

test("first sign-in: the new password is checked before any call, then set", async () => {
  serve({
    "POST /auth/login": { body: { data: { requiresPasswordReset: true, tempToken: "t2" } } },
    "POST /auth/first-login/reset-password": { body: { data: { accessToken: token(), refreshToken: "r1" } } },
    "GET /auth/me": me,
  });
  render(<SignInPage />);
  signIn();
  await screen.findByText("Set a new password");
  const submit = screen.getByRole("button", { name: "Set password & continue" }) as HTMLButtonElement;
  fireEvent.change(screen.getByPlaceholderText("At least 8 characters"), { target: { value: "short" } });
  expect(submit.disabled).toBe(true);
  fireEvent.submit(submit.closest("form")!);
  expect(screen.getByText("Password must be at least 8 characters")).toBeTruthy();
  fireEvent.change(screen.getByPlaceholderText("At least 8 characters"), { target: { value: "longenough1" } });
  fireEvent.change(screen.getByPlaceholderText("Re-enter your new password"), { target: { value: "longenough2" } });
  fireEvent.click(submit);
  expect(screen.getByText("Passwords do not match")).toBeTruthy();
  expect(paths()).toEqual(["POST /auth/login"]);
  fireEvent.change(screen.getByPlaceholderText("Re-enter your new password"), { target: { value: "longenough1" } });
  fireEvent.click(submit);
  await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));
  expect(fakeBridge().requests[1].json).toEqual({ tempToken: "t2", newPassword: "longenough1" });
  expect(sessionStorage.getItem("session_active")).toBe("1");
});

describe("forgot password", () => {
  test("opens with the identifier when it is an e-mail, needs a workspace, sends with it", async () => {
    serve({ "POST /auth/forgot-password": { body: {} } });
    render(<SignInPage />);
    fill("Email / Mobile / Employee ID", "ana@acme.test");
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect(screen.getByText("Reset your password")).toBeTruthy();
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("ana@acme.test");
    fireEvent.click(screen.getByRole("button", { name: "Send reset link" }));
    expect(screen.getByText("Please enter your Workspace first.")).toBeTruthy();
    expect(paths()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Back to sign in" }));
    fill("Workspace", "acme");
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    fireEvent.click(screen.getByRole("button", { name: "Send reset link" }));
    await screen.findByText("A password reset link has been sent to your email. Check spam too.");
    expect(fakeBridge().requests[0].headers["x-tenant-id"]).toBe("acme");
    expect(fakeBridge().requests[0].json).toEqual({ email: "ana@acme.test" });
  });

  test("an identifier that is not an e-mail leaves the field empty and the button disabled", () => {
    render(<SignInPage />);
    fill("Email / Mobile / Employee ID", "EMP-007");
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("");
    expect((screen.getByRole("button", { name: "Send reset link" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

test("an ended session's reason is shown once", () => {
  useAuthStore.setState({ sessionEndedReason: "Your access has been blocked" });
  const { unmount } = render(<SignInPage />);
  expect(screen.getByRole("alert").textContent).toBe("Your access has been blocked");
  expect(useAuthStore.getState().sessionEndedReason).toBeNull();
  unmount();
  render(<SignInPage />);
  expect(screen.queryByRole("alert")).toBeNull();
});

test("after sign-out the workspace field still shows the last workspace", async () => {
  serve({ "POST /auth/login": { body: { data: { accessToken: token(), refreshToken: "r1" } } }, "GET /auth/me": me });
  const { unmount } = render(<SignInPage />);
  signIn("globex");
  await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));
  unmount();
  await act(() => logout());
  render(<SignInPage />);
  expect((screen.getByLabelText("Workspace") as HTMLInputElement).value).toBe("globex");
});

test.each([
  ["details list", { details: [{ message: "a" }, "b"], message: "m" }, "a, b"],
  ["message", { message: "m" }, "m"],
  ["error message", "not json", "Request failed with status 500"],
  ["sentence for a missing workspace", { message: "Missing x-tenant-id header", code: "TENANT_REQUIRED" }, "Please enter your Workspace first."],
])("sign-in failure prefers the %s", (_, body, expected) => {
  const config = {} as RequestConfig;
  const err = new ApiError("Request failed with status 500", config, { data: body, status: 500, statusText: "", headers: {}, config });
  expect(loginFailureMessage(err)).toBe(expected);
});

test("sign-in failure without any text says Login failed.", () => {
  expect(loginFailureMessage(new Error(""))).toBe("Login failed.");
});

test("an empty workspace is said as a sentence and sends nothing", () => {
  render(<SignInPage />);
  signIn("  ");
  expect(screen.getByRole("alert").textContent).toBe("Please enter your Workspace first.");
  expect(paths()).toEqual([]);
});

test("each view starts on its first field that needs typing; the new-password view leads back", async () => {
  localStorage.setItem("tenant_id", "acme");
  serve({ "POST /auth/login": { body: { data: { requiresTwoFactor: true, tempToken: "t1" } } } });
  render(<SignInPage />);
  expect(document.activeElement).toBe(screen.getByLabelText("Email / Mobile / Employee ID"));
  signIn();
  await screen.findByText("Two-factor verification");
  expect(document.activeElement).toBe(screen.getByPlaceholderText("000000"));
  serve({ "POST /auth/2fa/verify": { body: { data: { requiresPasswordReset: true, tempToken: "t2" } } } });
  fireEvent.change(screen.getByPlaceholderText("000000"), { target: { value: "123456" } });
  fireEvent.click(screen.getByRole("button", { name: "Verify" }));
  await screen.findByText("Set a new password");
  expect(document.activeElement).toBe(screen.getByPlaceholderText("At least 8 characters"));
  fireEvent.click(screen.getByRole("button", { name: "Back to sign in" }));
  expect(screen.getByText("Sign in to start tracking")).toBeTruthy();
});
