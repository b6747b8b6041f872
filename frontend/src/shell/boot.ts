// Brings the shell page up one step at a time. A step that fails stops the sequence, and a single
// alert takes the editor's place, which the native start-up watch reads as a failed start.
export const RESTART = 'Restart Quillmere Desktop to reconnect.';
export const ROOT_ID = 'desktop-root';

export type StartStep = () => unknown;

export function failureText(error: unknown): string {
  return error instanceof Error ? `${error.message} ${RESTART}` : RESTART;
}

export function showFailure(doc: Document, error: unknown): void {
  const alert = doc.createElement('p');
  alert.setAttribute('role', 'alert');
  alert.textContent = failureText(error);
  doc.getElementById(ROOT_ID)?.replaceChildren(alert);
}

/** Runs the steps in order, each after the previous one has settled; false when one failed. */
export async function runStartSteps(doc: Document, steps: readonly StartStep[]): Promise<boolean> {
  try {
    for (const step of steps) await step();
    return true;
  } catch (error) {
    showFailure(doc, error);
    return false;
  }
}
