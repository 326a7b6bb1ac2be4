import { describe, expect, it } from "vitest";
import { keyArgument, keyButtonLabel, keyNotice, keyPlaceholder } from "../../src/lib/settings";

describe("API key field", () => {
  it.each<[string, boolean, string | null, string]>([
    [" sk-x ", false, "sk-x", "Save key"],
    [" sk-x ", true, "sk-x", "Save key"],
    ["", false, null, "Save key"],
    ["   ", true, null, "Remove key"],
    ["", true, null, "Remove key"],
  ])("%j with a key saved %s", (input, configured, argument, label) => {
    expect(keyArgument(input)).toBe(argument);
    expect(keyButtonLabel(input, configured)).toBe(label);
  });

  it("placeholder and notice follow whether a key is saved", () => {
    expect(keyPlaceholder(true)).toBe("saved in your keychain — type to replace");
    expect(keyPlaceholder(false)).toBe("sk-ant-…");
    expect(keyNotice(true)).toBe("API key saved to the keychain.");
    expect(keyNotice(false)).toBe("API key removed.");
  });
});
