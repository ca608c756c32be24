// The service's error envelope: {"success": false, "message", "code", "error_code", "details"?}.
// Both code fields carry the same value because callers read either one.

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly code: string,
    readonly details?: unknown,
    readonly extra?: Record<string, unknown>,
  ) {
    super(message);
  }
}

export function envelope(message: string, code: string, details?: unknown, extra?: Record<string, unknown>) {
  // An empty message leaves the key out, for answers whose callers fall back to their own text.
  const body: Record<string, unknown> = { success: false, ...(message ? { message } : {}), code, error_code: code };
  if (details !== undefined) body.details = details;
  return { ...body, ...extra };
}

export const badRequest = (message: string, code = 'VALIDATION_ERROR', details?: unknown) => new ApiError(400, message, code, details);
export const unauthorized = (message = 'Unauthorized', code = 'UNAUTHORIZED') => new ApiError(401, message, code);
export const forbidden = (message: string, code = 'PERMISSION_DENIED', details?: unknown) => new ApiError(403, message, code, details);
export const notFound = (message: string, code = 'NOT_FOUND') => new ApiError(404, message, code);
export const conflict = (message: string, code: string) => new ApiError(409, message, code);

export const IP_BLOCKED_MESSAGE = 'Access from your network address is blocked by your company policy.';
export const ipBlocked = () => new ApiError(403, IP_BLOCKED_MESSAGE, 'IP_BLOCKED');
