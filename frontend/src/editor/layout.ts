// Recomputing what depends on the page's layout at most once per animation frame, after the layout,
// the window's size, a scroll or a watched attribute changed.

/** Runs its work on the next animation frame, once however often it is asked before then. */
export class FrameTask {
  readonly #requestFrame: (callback: () => void) => unknown;
  readonly #work: () => void;
  #pending = false;
  #stopped = false;

  constructor(requestFrame: (callback: () => void) => unknown, work: () => void) {
    this.#requestFrame = requestFrame;
    this.#work = work;
  }

  schedule(): void {
    if (this.#pending || this.#stopped) return;
    this.#pending = true;
    this.#requestFrame(() => {
      this.#pending = false;
      if (!this.#stopped) this.#work();
    });
  }

  stop(): void {
    this.#stopped = true;
  }
}

/** What to watch for a layout-dependent value. */
export interface LayoutWatch {
  /** Elements whose size changes matter. */
  resized: readonly Element[];
  /** The subtree whose attribute changes matter, and the attributes. */
  root: Element;
  attributes: readonly string[];
}

/**
 * Calls `work` on the next animation frame after every layout, resize, scroll or watched attribute
 * change, and once at the start; gives the function that stops watching.
 */
export function watchLayout(view: Window & typeof globalThis, watch: LayoutWatch, work: () => void): () => void {
  const task = new FrameTask((callback) => view.requestAnimationFrame(callback), work);
  const schedule = (): void => task.schedule();
  const resizes = new view.ResizeObserver(schedule);
  for (const element of watch.resized) resizes.observe(element);
  const mutations = new view.MutationObserver(schedule);
  if (watch.attributes.length > 0) mutations.observe(watch.root, { attributes: true, attributeFilter: [...watch.attributes], subtree: true });
  view.addEventListener('resize', schedule);
  // Scrolls of inner elements do not bubble; a capturing listener hears them all.
  view.addEventListener('scroll', schedule, { capture: true, passive: true });
  schedule();
  return () => {
    task.stop();
    resizes.disconnect();
    mutations.disconnect();
    view.removeEventListener('resize', schedule);
    view.removeEventListener('scroll', schedule, { capture: true });
  };
}
