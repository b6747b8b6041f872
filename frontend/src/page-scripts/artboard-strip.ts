// The artboard's strip script: scrolls a prepared page to one strip. Run as the body of an async
// function of (y, height) in the artboard's content world. Fixed elements show only in the first
// strip, so that a fixed header appears once, at the top of the artboard. The answer says whether
// the page is where the strip needs it and still as tall as measured.

// How far, in CSS pixels, the scroll position may miss.
const SCROLL_SLACK = 1;

export function main(y: number, height: number): boolean {
  if (y > 0) {
    for (const element of document.querySelectorAll('[data-qm-project-fixed]')) {
      if (element instanceof HTMLElement) element.style.setProperty('visibility', 'hidden', 'important');
    }
  }
  window.scrollTo({ top: y, behavior: 'instant' });
  return Math.abs(scrollY - y) <= SCROLL_SLACK && document.documentElement.scrollHeight === height;
}
