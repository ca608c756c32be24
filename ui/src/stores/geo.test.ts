import { getGeoPosition } from "./geo";

function withGeolocation(getCurrentPosition: Geolocation["getCurrentPosition"] | undefined) {
  Object.defineProperty(navigator, "geolocation", {
    value: getCurrentPosition ? { getCurrentPosition } : undefined,
    configurable: true,
  });
  onTestFinished(() => {
    Object.defineProperty(navigator, "geolocation", { value: undefined, configurable: true });
  });
}

test("a position is asked without high accuracy, accepting one up to 30 s old", async () => {
  const ask = vi.fn((ok: PositionCallback, _fail?: PositionErrorCallback | null, _options?: PositionOptions) => ok({ coords: { latitude: 52.1, longitude: 4.3 } } as GeolocationPosition));
  withGeolocation(ask);
  expect(await getGeoPosition()).toEqual({ lat: 52.1, lng: 4.3 });
  expect(ask.mock.calls[0][2]).toMatchObject({ enableHighAccuracy: false, maximumAge: 30000 });
});

test("a refusal yields nothing and is logged with its code", async () => {
  withGeolocation((_ok, fail) => fail?.({ code: 1, message: "denied" } as GeolocationPositionError));
  expect(await getGeoPosition()).toBeNull();
  expect(console.warn).toHaveBeenCalledWith("[geo] getCurrentPosition failed:", 1, "denied");
});

test("no answer within 6 s yields nothing", async () => {
  vi.useFakeTimers();
  withGeolocation(() => {});
  const p = getGeoPosition();
  await vi.advanceTimersByTimeAsync(6000);
  expect(await p).toBeNull();
});

test("a webview without geolocation yields nothing", async () => {
  withGeolocation(undefined);
  expect(await getGeoPosition()).toBeNull();
});
