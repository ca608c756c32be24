import { act, render, screen } from "@testing-library/react";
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
