// Ordering for the stage's commands: one queue runs tasks strictly one after another, and a slot on
// it keeps only the newest pending value of one kind and skips values equal to the last one sent.

export class SerialQueue {
  #tail: Promise<unknown> = Promise.resolve();

  /** Runs the task once every earlier task has settled; a failure does not stop later tasks. */
  run<T>(task: () => T | Promise<T>): Promise<T> {
    const result = this.#tail.then(task);
    this.#tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }

  /** Settles once every task queued so far has settled. */
  idle(): Promise<void> {
    return this.run(() => undefined);
  }
}

/**
 * One kind of value sent on a queue, newest wins: a value offered while an older one still waits
 * replaces it, and a value whose JSON text equals the last one sent is not sent again.
 */
export class LatestSlot<T> {
  #generation = 0;
  #lastSent: string | undefined;
  readonly #queue: SerialQueue;
  readonly #send: (value: T) => Promise<unknown>;

  constructor(queue: SerialQueue, send: (value: T) => Promise<unknown>) {
    this.#queue = queue;
    this.#send = send;
  }

  /**
   * Queues the value; resolves with the send's answer, or with `undefined` when the value was
   * overtaken by a newer one or equals the last one sent.
   */
  offer(value: T): Promise<{ answer: unknown } | undefined> {
    const generation = ++this.#generation;
    const text = JSON.stringify(value);
    return this.#queue.run(async () => {
      if (generation !== this.#generation || text === this.#lastSent) return undefined;
      this.#lastSent = text;
      try {
        return { answer: await this.#send(value) };
      } catch (error) {
        // What failed to arrive may be sent again.
        this.#lastSent = undefined;
        throw error;
      }
    });
  }

  /** Forgets the last value sent, so that the next offer is sent whatever it holds. */
  forget(): void {
    this.#lastSent = undefined;
  }
}
