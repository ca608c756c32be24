import { apiClient } from "../../api/client";
import { Dialog } from "../../components/Dialog";
import { now } from "../../lib/clock";
import { asText } from "../../lib/json";
import { ageOf } from "../detailLogic";
import { personName, type Task } from "../taskLogic";
import type { Change } from "./change";
import { focusIfAutoFocus } from "../../components/autoFocus";

const initials = (first: unknown, last: unknown) => ((asText(first)?.[0] ?? "") + (asText(last)?.[0] ?? "")).toUpperCase() || "?";

export type CommentEdit = { id: string; text: string };

// The task's comments, the viewer's own with edit and delete, and a field to post one. The sheet
// keeps the draft and the open edit, so they outlive a visit to another tab and Escape cancels
// the edit first.
export function CommentsTab({
  comments,
  viewer,
  base,
  change,
  draft,
  setDraft,
  editingComment,
  setEditingComment,
  onDelete,
}: {
  comments: Task[];
  viewer: string | null;
  base: string;
  change: Change;
  draft: string;
  setDraft(text: string): void;
  editingComment: CommentEdit | null;
  setEditingComment(edit: CommentEdit | null): void;
  onDelete(id: string): void;
}) {
  return (
    <>
      {comments.length === 0 && <p className="muted">No comments yet</p>}
      <ul className="plain">
        {comments.map((c) => {
          const cid = String(c.id);
          const own = viewer !== null && String(c.employee_id) === viewer;
          return (
            <li key={cid} className="comment">
              <span className="avatar small">{initials(c.first_name, c.last_name)}</span>
              <div>
                <strong>{personName(c.first_name, c.last_name) || "—"}</strong> <span className="muted small">{ageOf(c.created_at, now())}</span>
                {editingComment?.id === cid ? (
                  <input
                    aria-label="Edit comment"
                    value={editingComment.text}
                    autoFocus
                    ref={focusIfAutoFocus}
                    onChange={(e) => setEditingComment({ id: cid, text: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && editingComment.text.trim()) {
                        const content = editingComment.text.trim();
                        setEditingComment(null);
                        void change(() => apiClient.patch(`${base}/comments/${encodeURIComponent(cid)}`, { content }), "Could not save your changes.");
                      }
                    }}
                  />
                ) : (
                  <p className="comment-text">{asText(c.content) ?? ""}</p>
                )}
                {own && !editingComment && (
                  <span className="comment-actions">
                    <button type="button" className="ghost small" onClick={() => setEditingComment({ id: cid, text: asText(c.content) ?? "" })}>
                      Edit
                    </button>
                    <button type="button" className="ghost small" onClick={() => onDelete(cid)}>
                      Delete
                    </button>
                  </span>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      <form
        className="comment-form"
        onSubmit={(e) => {
          e.preventDefault();
          const content = draft.trim();
          if (!content) return;
          setDraft("");
          void change(() => apiClient.post(`${base}/comments`, { content }), "Could not post your comment.");
        }}
      >
        <input placeholder="Write a comment..." aria-label="Write a comment..." value={draft} onChange={(e) => setDraft(e.target.value)} />
        <button type="submit" className="small" aria-label="Send">
          Send
        </button>
      </form>
    </>
  );
}

// Asked before a comment goes; the sheet shows it over itself.
export function DeleteCommentDialog({ id, base, busy, change, onDone }: { id: string; base: string; busy: boolean; change: Change; onDone(): void }) {
  return (
    <Dialog title="Delete this comment?" onEscape={onDone}>
      <p>This cannot be undone.</p>
      <div className="dialog-actions">
        <button type="button" data-autofocus onClick={onDone}>
          Cancel
        </button>
        <button
          type="button"
          className="primary danger"
          disabled={busy}
          onClick={async () => {
            onDone();
            await change(() => apiClient.delete(`${base}/comments/${encodeURIComponent(id)}`), "Could not delete this comment.");
          }}
        >
          Delete
        </button>
      </div>
    </Dialog>
  );
}
