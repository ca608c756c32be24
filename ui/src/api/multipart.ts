// Encodes a FormData as multipart/form-data bytes, for the shell's HTTP facility which takes a
// finished body.

function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    bin += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(bin);
}

const quoted = (s: string) => s.replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22");

export async function encodeMultipart(form: FormData): Promise<{ contentType: string; bodyBase64: string }> {
  const boundary = `----pelmo${Math.random().toString(16).slice(2)}${Math.random().toString(16).slice(2)}`;
  const enc = new TextEncoder();
  const pieces: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"`;
    if (typeof value === "string") {
      pieces.push(enc.encode(`${head}\r\n\r\n`), enc.encode(value), enc.encode("\r\n"));
    } else {
      const file = value as File;
      head += `; filename="${quoted(file.name || "blob")}"\r\nContent-Type: ${file.type || "application/octet-stream"}`;
      pieces.push(enc.encode(`${head}\r\n\r\n`), new Uint8Array(await file.arrayBuffer()), enc.encode("\r\n"));
    }
  }
  pieces.push(enc.encode(`--${boundary}--\r\n`));
  const total = pieces.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return { contentType: `multipart/form-data; boundary=${boundary}`, bodyBase64: bytesToBase64(out) };
}
