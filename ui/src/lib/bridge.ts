// The page's one way into the native core: a script message handler that answers every
// message with an envelope. Everything the page asks of the core, plug-in operations
// included, goes through `invoke`.

export type Args = Record<string, unknown>;

interface NativeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tunedesk?: NativeHandler; tunedesk_piece?: NativeHandler } };
  }
}

/** The text a rejected command shows: an Error's message, else the value as text. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

const NOT_ENVELOPE = "The native side answered with something that is not an envelope.";

/** Reads an envelope: the value when it says ok, else an Error carrying the bare text. */
export function openEnvelope(reply: unknown): unknown {
  if (typeof reply !== "string") {
    throw new Error(NOT_ENVELOPE);
  }
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw new Error(NOT_ENVELOPE);
  }
  if (typeof envelope !== "object" || envelope === null || !("ok" in envelope)) {
    throw new Error(NOT_ENVELOPE);
  }
  const e = envelope as { ok: unknown; value?: unknown; error?: unknown };
  if (e.ok === true) return e.value ?? null;
  if (e.error === undefined) throw new Error(NOT_ENVELOPE);
  throw new Error(typeof e.error === "string" ? e.error : String(e.error));
}

/** Asks for one piece of a long answer the native side holds. */
export type PieceReader = (answer: number, piece: number) => Promise<unknown>;

/**
 * A long answer comes in pieces, so that the native side hands the page one piece a turn of its
 * main loop: the first reply then says which answer it is and how many pieces it has, and the
 * pieces, asked for in turn, join into the envelope's text. Any other reply is returned as it is.
 */
export async function gatherReply(reply: unknown, readPiece: PieceReader): Promise<unknown> {
  if (typeof reply !== "object" || reply === null) return reply;
  const { answer, pieces } = reply as { answer?: unknown; pieces?: unknown };
  if (typeof answer !== "number" || typeof pieces !== "number") return reply;
  const parts: string[] = [];
  for (let piece = 0; piece < pieces; piece++) {
    const part = await readPiece(answer, piece);
    if (typeof part !== "string") throw new Error(NOT_ENVELOPE);
    parts.push(part);
  }
  return parts.join("");
}

// The reply gathered last: each answer resolves after the one whose first reply came before it, so
// the page sees answers in the order the native side gave them, long ones included.
let lastGathered: Promise<unknown> = Promise.resolve();

export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const messages = window.webkit?.messageHandlers;
  const handler = messages?.tunedesk;
  if (!handler) throw new Error("This page must run inside Quarl Tunedesk.");
  const first = await handler.postMessage(JSON.stringify({ cmd, args }));
  const pieces = messages?.tunedesk_piece;
  const readPiece: PieceReader = (answer, piece) =>
    pieces ? pieces.postMessage([answer, piece]) : Promise.resolve(undefined);
  const whole = lastGathered.then(() => gatherReply(first, readPiece));
  lastGathered = whole.catch(() => undefined);
  return openEnvelope(await whole) as T;
}

// The one stream from the native side, the progress of an update download: the page opens a
// channel, passes its id with the command, and the native side calls `__tdChannel(id, message)`
// for each event while the command runs.
type ChannelHandler = (message: unknown) => void;
const channels = new Map<number, ChannelHandler>();
let nextChannel = 1;

declare global {
  interface Window {
    __tdChannel?: (id: number, message: unknown) => void;
  }
}

export function openChannel(onmessage: ChannelHandler): { id: number; close(): void } {
  if (typeof window !== "undefined" && window.__tdChannel === undefined) {
    window.__tdChannel = (id, message) => channels.get(id)?.(message);
  }
  const id = nextChannel++;
  channels.set(id, onmessage);
  return { id, close: () => void channels.delete(id) };
}
