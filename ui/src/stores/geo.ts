// One position for a clock action, or nothing; never waits past the limit.
const GEO_LIMIT_MS = 6000;
const GEO_MAX_AGE_MS = 30000;

export interface GeoPosition {
  lat: number;
  lng: number;
}

export function getGeoPosition(): Promise<GeoPosition | null> {
  const geo = typeof navigator === "undefined" ? undefined : navigator.geolocation;
  if (!geo || typeof geo.getCurrentPosition !== "function") return Promise.resolve(null);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), GEO_LIMIT_MS);
    try {
      geo.getCurrentPosition(
        (pos) => {
          clearTimeout(timer);
          resolve({ lat: pos.coords.latitude, lng: pos.coords.longitude });
        },
        (err) => {
          clearTimeout(timer);
          console.warn("[geo] getCurrentPosition failed:", err?.code, err?.message);
          resolve(null);
        },
        { enableHighAccuracy: false, maximumAge: GEO_MAX_AGE_MS, timeout: GEO_LIMIT_MS },
      );
    } catch (err) {
      clearTimeout(timer);
      console.warn("[geo] getCurrentPosition failed:", undefined, err instanceof Error ? err.message : err);
      resolve(null);
    }
  });
}
