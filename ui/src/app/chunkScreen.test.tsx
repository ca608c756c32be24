import { act, render, screen, waitFor } from "@testing-library/react";
import { render as renderWithoutAct } from "preact";
import { settle } from "../test/fakeBridge";
import { chunkScreen } from "./chunkScreen";
import { ErrorBoundary } from "./ErrorBoundary";

function Greeting({ name }: { name: string }) {
  return <p>hello {name}</p>;
}

test("a screen shows its fallback until its chunk is in, then the screen with its props; opened again it shows at once", async () => {
  let arrive: (() => void) | null = null;
  const importer = vi.fn(() => new Promise<typeof Greeting>((done) => (arrive = () => done(Greeting))));
  const Screen = chunkScreen(importer, <p>waiting</p>);
  const first = render(<Screen name="Ana" />);
  expect(screen.getByText("waiting")).toBeTruthy();
  await act(async () => {
    arrive!();
    await settle();
  });
  expect(screen.getByText("hello Ana")).toBeTruthy();
  first.unmount();
  render(<Screen name="Lee" />);
  expect(screen.getByText("hello Lee")).toBeTruthy();
  expect(importer).toHaveBeenCalledTimes(1);
});

test("a chunk a preload brings in between the fallback's render and its effects still shows", async () => {
  let arrive: (() => void) | null = null;
  const Screen = chunkScreen(() => new Promise<typeof Greeting>((done) => (arrive = () => done(Greeting))), <p>waiting</p>);
  void Screen.preload();
  const root = document.body.appendChild(document.createElement("div"));
  // Outside act the effects wait for the next frame, as in the page.
  renderWithoutAct(<Screen name="Ana" />, root);
  expect(root.textContent).toBe("waiting");
  arrive!();
  await settle();
  await waitFor(() => expect(root.textContent).toBe("hello Ana"));
  renderWithoutAct(null, root);
  root.remove();
});

test("a chunk that cannot load reaches the error boundary, and the next opening loads it again", async () => {
  const importer = vi.fn().mockRejectedValueOnce(new Error("chunk gone")).mockResolvedValue(Greeting);
  const Screen = chunkScreen<{ name: string }>(importer);
  const failed = render(
    <ErrorBoundary>
      <Screen name="Ana" />
    </ErrorBoundary>,
  );
  expect(await screen.findByText("chunk gone")).toBeTruthy();
  failed.unmount();
  render(<Screen name="Ana" />);
  expect(await screen.findByText("hello Ana")).toBeTruthy();
  expect(importer).toHaveBeenCalledTimes(2);
});
