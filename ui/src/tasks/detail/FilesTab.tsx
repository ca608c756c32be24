import { apiClient } from "../../api/client";
import { asNumber, asText } from "../../lib/json";
import { FileIcon, ImageIcon, LinkIcon, PdfIcon } from "../../components/icons";
import { attachmentUrl, openLinkInBrowser } from "../links";
import { listOf, type Task } from "../taskLogic";

// The task's attachments and links, and a file upload. The sheet keeps the upload's progress, so
// it still shows after a visit to another tab.
export function FilesTab({ task, base, uploading, setUploading, onUploaded }: { task: Task; base: string; uploading: boolean; setUploading(on: boolean): void; onUploaded(): void }) {
  const files = [...listOf(task.attachments).map((a) => ({ kind: "file" as const, a })), ...listOf(task.links).map((a) => ({ kind: "link" as const, a }))];
  return (
    <>
      <label className="upload">
        <span className="button-like">{uploading ? "Uploading…" : "Upload file"}</span>
        <input
          type="file"
          hidden
          disabled={uploading}
          onChange={(e) => {
            const file = e.target.files?.[0];
            if (!file) return;
            const form = new FormData();
            form.append("file", file);
            setUploading(true);
            apiClient
              .post(`${base}/attachments`, form)
              .catch(() => {})
              .finally(() => {
                setUploading(false);
                onUploaded();
              });
          }}
        />
      </label>
      {files.length === 0 && <p className="muted">No files or links yet</p>}
      <ul className="plain" onClick={openLinkInBrowser}>
        {files.map(({ kind, a }) => {
          if (kind === "link") {
            const url = asText(a.url) ?? "";
            return (
              <li key={`l${String(a.id)}`}>
                <LinkIcon size={14} className="inline-icon" aria-hidden="true" />
                <a href={/^https?:\/\//i.test(url) ? url : undefined} target="_blank" rel="noreferrer noopener">
                  {asText(a.title) || url || "—"}
                </a>{" "}
                <span className="muted small">{asText(a.first_name) ?? ""}</span>
              </li>
            );
          }
          const mime = asText(a.mime_type) ?? "";
          const path = asText(a.file_path) ?? "";
          const href = attachmentUrl(path);
          return (
            <li key={`f${String(a.id)}`}>
              {mime.startsWith("image/") ? (
                <ImageIcon size={14} className="inline-icon" aria-label="Image" />
              ) : mime === "application/pdf" ? (
                <PdfIcon size={14} className="inline-icon" aria-label="PDF" />
              ) : (
                <FileIcon size={14} className="inline-icon" aria-label="File" />
              )}
              <a href={href} target="_blank" rel="noreferrer noopener">
                {asText(a.file_name) || "—"}
              </a>
              <span className="muted small">
                {" "}
                {asText(a.first_name) ?? "—"} · {Math.round((asNumber(a.file_size) ?? 0) / 1024)} KB
              </span>
            </li>
          );
        })}
      </ul>
    </>
  );
}
