import { afterEach, describe, expect, it } from "vitest";
import { errorText, invoke, openEnvelope } from "../../src/lib/bridge";

describe("openEnvelope", () => {
  const NOT_ENVELOPE = "The native side answered with something that is not an envelope.";
  it.each([
    ['{"ok":true,"value":[1,2]}', [1, 2]],
    ['{"ok":true,"value":null}', null],
    ['{"ok":true}', null],
    ['{"ok":true,"value":"Connected to PostgreSQL — 16.2"}', "Connected to PostgreSQL — 16.2"],
  ])("opens %s", (reply, value) => {
    expect(openEnvelope(reply)).toEqual(value);
  });

  it.each([
    ['{"ok":false,"error":"“Orders” does not have “allow this app to apply fixes” switched on."}',
      "“Orders” does not have “allow this app to apply fixes” switched on."],
    ['{"ok":false,"error":"Command Run_Scan not found"}', "Command Run_Scan not found"],
    ['{"ok":false,"error":""}', ""],
    ['{"ok":false}', NOT_ENVELOPE],
    ['{"ok":false,"error":7}', "7"],
    ["not json", NOT_ENVELOPE],
    ['{"value":1}', NOT_ENVELOPE],
    ["null", NOT_ENVELOPE],
    [42, NOT_ENVELOPE],
    [undefined, NOT_ENVELOPE],
  ])("rejects %s with the bare text", (reply, text) => {
    expect(() => openEnvelope(reply)).toThrowError(new Error(text));
  });
});

describe("invoke", () => {
  const g = globalThis as unknown as { window?: unknown };
  afterEach(() => {
    delete g.window;
  });

  function install(
    answer: (message: string) => Promise<unknown>,
    piece: (message: unknown) => Promise<unknown> = async () => undefined,
  ): string[] {
    const sent: string[] = [];
    g.window = {
      webkit: {
        messageHandlers: {
          tunedesk: {
            postMessage: (m: string) => {
              sent.push(m);
              return answer(m);
            },
          },
          tunedesk_piece: { postMessage: piece },
        },
      },
    };
    return sent;
  }

  // A long answer held by the native side as the given pieces of its text.
  function holdInPieces(pieces: string[]): { asked: unknown[]; piece: (m: unknown) => Promise<unknown> } {
    const asked: unknown[] = [];
    return {
      asked,
      piece: async (m) => {
        asked.push(m);
        const [answer, index] = m as [number, number];
        return answer === 7 ? pieces[index] : undefined;
      },
    };
  }

  it("sends the command and its arguments as one JSON text and resolves with the value", async () => {
    const sent = install(async () => '{"ok":true,"value":{"state":"signed_out","reason":null}}');
    await expect(invoke("auth_status")).resolves.toEqual({ state: "signed_out", reason: null });
    await invoke("plugin:updater|check", { timeout: 15000 });
    expect(sent.map((m) => JSON.parse(m))).toEqual([
      { cmd: "auth_status", args: {} },
      { cmd: "plugin:updater|check", args: { timeout: 15000 } },
    ]);
  });

  it("joins a long answer's pieces, asked for in turn, into the envelope's text", async () => {
    const text = '{"ok":true,"value":{"title":"Connected to PostgreSQL \\u2014 16.2","rows":[1,2,3]}}';
    const value = { title: "Connected to PostgreSQL — 16.2", rows: [1, 2, 3] };
    // Cut anywhere, even inside an escape or a name: the text is parsed only once it is whole.
    for (const cuts of [[text.length], [1, text.length], [35, 40, text.length], [10, 20, 30, 40, 50, text.length]]) {
      const pieces = cuts.map((end, i) => text.slice(i === 0 ? 0 : cuts[i - 1], end));
      const held = holdInPieces(pieces);
      install(async () => ({ answer: 7, pieces: pieces.length }), held.piece);
      await expect(invoke("analyse_snapshot_file", { path: "/x" }), String(cuts)).resolves.toEqual(value);
      expect(held.asked).toEqual(pieces.map((_, i) => [7, i]));
    }
  });

  it("rejects a long answer with a piece missing as no envelope", async () => {
    const held = holdInPieces(['{"ok":true,', undefined as unknown as string]);
    install(async () => ({ answer: 7, pieces: 2 }), held.piece);
    await expect(invoke("analyse_snapshot_file")).rejects.toThrowError(
      "The native side answered with something that is not an envelope.",
    );
    install(async () => ({ answer: 8, pieces: 1 }), held.piece);
    await expect(invoke("analyse_snapshot_file")).rejects.toThrowError(
      "The native side answered with something that is not an envelope.",
    );
  });

  it("resolves answers in the order the native side gave them, a long one included", async () => {
    const held = holdInPieces(['{"ok":true,"value":', '"long"}']);
    install(
      async (m) => (JSON.parse(m).cmd === "long" ? { answer: 7, pieces: 2 } : '{"ok":true,"value":"short"}'),
      async (m) => {
        await new Promise((resolve) => setTimeout(resolve, 5));
        return held.piece(m);
      },
    );
    const resolved: unknown[] = [];
    await Promise.all([
      invoke("long").then((v) => resolved.push(v)),
      invoke("short").then((v) => resolved.push(v)),
    ]);
    expect(resolved).toEqual(["long", "short"]);
  });

  it("rejects with an Error whose message is exactly the command's text", async () => {
    install(async () => '{"ok":false,"error":"Give the connection a name."}');
    const failure = await invoke("save_connection", {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(errorText(failure)).toBe("Give the connection a name.");
  });

  it("passes a failure of the channel itself through", async () => {
    install(() => Promise.reject(new Error("reply dropped")));
    await expect(invoke("list_connections")).rejects.toThrowError("reply dropped");
  });

  it("refuses to run outside the native window", async () => {
    g.window = {};
    await expect(invoke("list_connections")).rejects.toThrowError(
      "This page must run inside Quarl Tunedesk.",
    );
  });
});

describe("errorText", () => {
  it.each([
    [new Error("read /x: No such file"), "read /x: No such file"],
    ["plain text", "plain text"],
    [404, "404"],
    [null, "null"],
  ])("turns %s into text", (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});
