// A screen that lives in a chunk of its own, loaded when first rendered (or asked for sooner with
// `preload`). It stands in for React.lazy without Suspense: React reveals a suspended tree no
// sooner than 300 ms after its fallback showed, which the first opening of each screen waited.
import { useEffect, useState, type ComponentType, type ReactNode } from "react";

export type ChunkScreen<P extends object> = ComponentType<P> & { preload(): Promise<unknown> };

export function chunkScreen<P extends object>(importer: () => Promise<ComponentType<P>>, fallback: ReactNode = null): ChunkScreen<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const load = () => {
    loading ??= importer().then(
      (component) => (loaded = component),
      (err: unknown) => {
        loading = null; // the next opening tries again
        throw err;
      },
    );
    return loading;
  };

  function Screen(props: P) {
    const [Loaded, setLoaded] = useState<ComponentType<P> | null>(() => loaded);
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    useEffect(() => {
      if (Loaded) return;
      let current = true;
      // Also when a preload brought the chunk in after this render showed the fallback: effects
      // run a frame after the render, and the chunk may be in by then.
      load().then(
        (component) => current && setLoaded(() => component),
        (error: unknown) => current && setFailure({ error }),
      );
      return () => {
        current = false;
      };
    }, [Loaded]);
    // A chunk that cannot load goes to the error boundary.
    if (failure) throw failure.error;
    return Loaded ? <Loaded {...props} /> : fallback;
  }
  // A failed preload is reported when the screen is rendered.
  return Object.assign(Screen, { preload: () => load().catch(() => {}) });
}
