import { useEffect, useState, type FormEvent } from "react";
import { WORKSPACE_SUFFIX } from "../../api/config";
import { Page } from "../../components/Page";
import { persistent } from "../../lib/storage";
import { useAuthStore } from "../../stores/useAuthStore";
import { WORKSPACE_MISSING, bodyMessageOr, loginFailureMessage, twoFactorDigits } from "./signInMessages";
import { useFirstFrameReport } from "../../app/firstFrame";
import { focusIfAutoFocus } from "../../components/autoFocus";
import "./sign-in.css";

type View = "signIn" | "twoFactor" | "newPassword" | "forgot";

const VIEW_LINE: Record<View, string> = {
  signIn: "Sign in to start tracking",
  twoFactor: "Two-factor verification",
  newPassword: "Set a new password",
  forgot: "Reset your password",
};

function NewPasswordField(props: { label: string; placeholder: string; value: string; onChange(v: string): void; autoFocus?: boolean }) {
  return (
    <label>
      {props.label}
      <input type="password" autoFocus={props.autoFocus} ref={focusIfAutoFocus} placeholder={props.placeholder} value={props.value} onChange={(e) => props.onChange(e.target.value)} autoComplete="new-password" />
    </label>
  );
}

export function SignInPage() {
  const auth = useAuthStore();
  useFirstFrameReport("sign-in");
  const [view, setView] = useState<View>("signIn");
  const [workspace, setWorkspace] = useState(() => persistent.get("tenant_id") ?? "");
  const [identifier, setIdentifier] = useState(() => persistent.get("remembered_email") ?? "");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [remember, setRemember] = useState(() => persistent.get("remember_me") !== null);
  const [tempToken, setTempToken] = useState("");
  const [code, setCode] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const [email, setEmail] = useState("");
  const [sent, setSent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const { sessionEndedReason, clearSessionEndedReason } = auth;
  useEffect(() => {
    if (sessionEndedReason) {
      setError(sessionEndedReason);
      clearSessionEndedReason();
    }
  }, [sessionEndedReason, clearSessionEndedReason]);

  const afterSignInResult = (result: { requiresTwoFactor?: boolean; requiresPasswordReset?: boolean; tempToken?: string }) => {
    if (result.requiresTwoFactor) {
      setTempToken(result.tempToken ?? "");
      setView("twoFactor");
    } else if (result.requiresPasswordReset) {
      setTempToken(result.tempToken ?? "");
      setCode("");
      setView("newPassword");
    }
  };

  const run = async (work: () => Promise<void>) => {
    setError(null);
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const submitSignIn = (e: FormEvent) => {
    e.preventDefault();
    if (!workspace.trim()) {
      setError(WORKSPACE_MISSING);
      return;
    }
    void run(async () => {
      if (remember) {
        persistent.set("remember_me", "1");
        persistent.set("remembered_email", identifier);
      } else {
        persistent.remove("remember_me");
        persistent.remove("remembered_email");
      }
      try {
        afterSignInResult(await auth.login(workspace, identifier, password));
      } catch (err) {
        setError(loginFailureMessage(err));
      }
    });
  };

  const submitTwoFactor = (e: FormEvent) => {
    e.preventDefault();
    if (code.length < 6) return;
    void run(async () => {
      try {
        afterSignInResult(await auth.verifyTwoFactor(tempToken, code));
      } catch (err) {
        setError(bodyMessageOr(err, "Invalid verification code"));
      }
    });
  };

  const submitNewPassword = (e: FormEvent) => {
    e.preventDefault();
    if (newPassword.length < 8) {
      setError("Password must be at least 8 characters");
      return;
    }
    if (newPassword !== confirmPassword) {
      setError("Passwords do not match");
      return;
    }
    void run(async () => {
      try {
        await auth.completeFirstLoginReset(workspace, tempToken, newPassword);
      } catch (err) {
        setError(bodyMessageOr(err, "Could not set your password. Please try again."));
      }
    });
  };

  const submitForgot = (e: FormEvent) => {
    e.preventDefault();
    if (!workspace.trim()) {
      setError("Please enter your Workspace first.");
      return;
    }
    void run(async () => {
      try {
        await auth.requestPasswordReset(workspace, email);
        setSent(true);
      } catch (err) {
        setError(bodyMessageOr(err, "Something went wrong. Please try again."));
      }
    });
  };

  const openForgot = () => {
    setEmail(identifier.includes("@") ? identifier : "");
    setError(null);
    setSent(false);
    setView("forgot");
  };

  const backToSignIn = () => {
    setCode("");
    setEmail("");
    setSent(false);
    setError(null);
    setView("signIn");
  };

  const backButton = (
    <button type="button" className="link" onClick={backToSignIn}>
      Back to sign in
    </button>
  );

  return (
    <div className="shell">
      <main className="content">
        <Page className="sign-in" title="Pelmo HR" sub={VIEW_LINE[view]}>
          {error && (
            <p role="alert" className="error">
              {error}
            </p>
          )}

          {view === "signIn" && (
            <form onSubmit={submitSignIn}>
              <label htmlFor="signin-workspace">Workspace</label>
              <span className="workspace">
                <input id="signin-workspace" autoFocus={!workspace} ref={focusIfAutoFocus} value={workspace} onChange={(e) => setWorkspace(e.target.value)} autoComplete="organization" />
                <span className="suffix">{WORKSPACE_SUFFIX}</span>
              </span>
              <label>
                Email / Mobile / Employee ID
                <input value={identifier} autoFocus={!!workspace && !identifier} ref={focusIfAutoFocus} onChange={(e) => setIdentifier(e.target.value)} autoComplete="username" />
              </label>
              <label htmlFor="signin-password">Password</label>
              <span className="password">
                <input
                  id="signin-password"
                  autoFocus={!!workspace && !!identifier}
                  ref={focusIfAutoFocus}
                  type={showPassword ? "text" : "password"}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  autoComplete="current-password"
                />
                <button type="button" onClick={() => setShowPassword((v) => !v)}>
                  {showPassword ? "Hide password" : "Show password"}
                </button>
              </span>
              <label className="check">
                <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
                Remember me
              </label>
              <button type="button" className="link" onClick={openForgot}>
                Forgot password?
              </button>
              <button type="submit" disabled={busy}>
                {busy ? "Signing in…" : "Sign in"}
              </button>
            </form>
          )}

          {view === "twoFactor" && (
            <form onSubmit={submitTwoFactor}>
              <p>Enter the 6-digit code from your authenticator app</p>
              <input
                aria-label="Verification code"
                autoFocus
                ref={focusIfAutoFocus}
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="000000"
                value={code}
                onChange={(e) => setCode(twoFactorDigits(e.target.value))}
              />
              <p className="hint">You can also use a backup code</p>
              <button type="submit" disabled={busy || code.length < 6}>
                {busy ? "Verifying…" : "Verify"}
              </button>
              {backButton}
            </form>
          )}

          {view === "newPassword" && (
            <form onSubmit={submitNewPassword}>
              <p>Before you continue, please choose a new password for your account.</p>
              <NewPasswordField label="New password" placeholder="At least 8 characters" value={newPassword} onChange={setNewPassword} autoFocus />
              <NewPasswordField label="Confirm new password" placeholder="Re-enter your new password" value={confirmPassword} onChange={setConfirmPassword} />
              <button type="submit" disabled={busy || newPassword.length < 8}>
                {busy ? "Saving…" : "Set password & continue"}
              </button>
              {backButton}
            </form>
          )}

          {view === "forgot" &&
            (sent ? (
              <div>
                <p>A password reset link has been sent to your email. Check spam too.</p>
                {backButton}
              </div>
            ) : (
              <form onSubmit={submitForgot}>
                <p>Enter your email address and we'll send you a link to reset your password.</p>
                <label>
                  Email
                  <input type="email" autoFocus ref={focusIfAutoFocus} placeholder="name@company.com" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="email" />
                </label>
                <button type="submit" disabled={busy || email === ""}>
                  {busy ? "Sending…" : "Send reset link"}
                </button>
                {backButton}
              </form>
            ))}
        </Page>
      </main>
    </div>
  );
}
