// Page diagnostics of the editor's bridge use: what a failure shows the user, each with a fresh
// incident id and the time it happened.

export interface PageDiagnostic {
  code: string;
  area: string;
  title: string;
  details: string;
  operation: string;
  retryable: boolean;
  incidentId: string;
  occurredAt: string;
}

/** Where diagnostics take their time and incident ids from. */
export interface DiagnosticClock {
  now(): number;
  newId(): string;
}

export const systemClock: DiagnosticClock = {
  now: () => Date.now(),
  newId: () => crypto.randomUUID(),
};

export function pageDiagnostic(clock: DiagnosticClock, fields: Omit<PageDiagnostic, 'incidentId' | 'occurredAt'>): PageDiagnostic {
  return { ...fields, incidentId: clock.newId(), occurredAt: new Date(clock.now()).toISOString() };
}

/** The diagnostic shown when the editor falls back from the native stage to its web drawing surface. */
export function nativeStageDiagnostic(clock: DiagnosticClock): PageDiagnostic {
  return pageDiagnostic(clock, {
    code: 'QM-PLOTWEAVE-NATIVE-STAGE',
    area: 'Source editor',
    title: 'Plotweave switched to its web editor for this drawing.',
    details: 'Reproduce by opening the Objects layer in Plotweave with the project preview running. The rendered page URL and the project source are excluded.',
    operation: 'open native drawing stage',
    retryable: false,
  });
}

/**
 * Shows the native stage diagnostic once until the board session or the project changes, however
 * often the stage fails meanwhile.
 */
export class NativeStageNotice {
  #shownFor: string | undefined;
  readonly #show: (diagnostic: PageDiagnostic) => void;
  readonly #clock: DiagnosticClock;

  constructor(show: (diagnostic: PageDiagnostic) => void, clock: DiagnosticClock = systemClock) {
    this.#show = show;
    this.#clock = clock;
  }

  /** Shows the diagnostic unless it was shown already for this project and board session. */
  report(projectId: string, sessionId: string): boolean {
    const key = JSON.stringify([projectId, sessionId]);
    if (this.#shownFor === key) return false;
    this.#shownFor = key;
    this.#show(nativeStageDiagnostic(this.#clock));
    return true;
  }
}
