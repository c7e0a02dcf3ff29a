// A refusal raised by the service layer; the RPC layer and the plain HTTP
// endpoints each turn it into their own error form.
export type ServiceErrorCode = "BAD_REQUEST" | "NOT_FOUND" | "CONFLICT" | "FORBIDDEN" | "PAYLOAD_TOO_LARGE";

export class ServiceError extends Error {
  readonly code: ServiceErrorCode;

  constructor(code: ServiceErrorCode, message: string) {
    super(message);
    this.name = "ServiceError";
    this.code = code;
  }
}

export const notFound = (what: string, id: string) =>
  new ServiceError("NOT_FOUND", `${what} not found: ${id}`);

export const badRequest = (message: string) => new ServiceError("BAD_REQUEST", message);

export const conflict = (message: string) => new ServiceError("CONFLICT", message);

export const HTTP_STATUS: Record<ServiceErrorCode, number> = {
  BAD_REQUEST: 400,
  NOT_FOUND: 404,
  CONFLICT: 409,
  FORBIDDEN: 403,
  PAYLOAD_TOO_LARGE: 413,
};
