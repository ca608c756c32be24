// Uploads started as the tracking loops stop at a clock-out: what was collected since the last
// periodic upload. Closing the app right after a clock-out waits a little for them, since the
// process ends with the window and takes unfinished requests with it.
const inFlight = new Set<Promise<void>>();

export function trackFinalUpload(upload: Promise<unknown>): void {
  const settled: Promise<void> = upload.then(
    () => undefined,
    () => undefined,
  );
  inFlight.add(settled);
  void settled.then(() => inFlight.delete(settled));
}

export function finalUploadsSettled(): Promise<void> {
  return Promise.all([...inFlight]).then(() => undefined);
}
