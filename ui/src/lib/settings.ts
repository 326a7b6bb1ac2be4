// Rules of the AI settings that need no component.

export type AiSource = "own_key" | "quarl_service";

/** What `ai_set_key` receives: the key without surrounding blanks, or null to remove it. */
export function keyArgument(input: string): string | null {
  const key = input.trim();
  return key === "" ? null : key;
}

export function keyButtonLabel(input: string, configured: boolean): string {
  return keyArgument(input) === null && configured ? "Remove key" : "Save key";
}

export function keyPlaceholder(configured: boolean): string {
  return configured ? "saved in your keychain — type to replace" : "sk-ant-…";
}

export function keyNotice(configured: boolean): string {
  return configured ? "API key saved to the keychain." : "API key removed.";
}
