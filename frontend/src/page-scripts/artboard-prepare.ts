// The artboard's preparation script: readies a passive reader's page for a capture from its top to
// its bottom and measures it. Run as the body of an async function of (expected, width) in a
// private content world of the reader's main frame. Scroll bars go, animations end, fixed elements
// are marked (the strip script hides them after the first strip), sticky elements go back into
// the flow, and every image is loaded and decoded. The answer is the page's height in CSS pixels,
// or 0 when the reader shows another page or width.

const SCROLLBAR_RULE = 'html::-webkit-scrollbar { display:none!important; width:0!important; height:0!important }';

function hideScrollbars(): void {
  document.documentElement.style.setProperty('scrollbar-width', 'none', 'important');
  const style = document.createElement('style');
  style.textContent = SCROLLBAR_RULE;
  (document.head ?? document.documentElement).appendChild(style);
}

function endAnimations(): void {
  for (const animation of document.getAnimations()) {
    animation.pause();
    try {
      animation.finish();
    } catch {
      animation.currentTime = 0;
    }
  }
}

function markPositioned(): void {
  const sticky: HTMLElement[] = [];
  for (const element of document.body ? document.body.querySelectorAll('*') : []) {
    if (!(element instanceof HTMLElement)) continue;
    const position = getComputedStyle(element).position;
    if (position === 'fixed' && element.offsetParent === null) element.setAttribute('data-qm-project-fixed', '');
    else if (position === 'sticky') sticky.push(element);
  }
  for (const element of sticky) {
    element.style.setProperty('position', 'relative', 'important');
    element.style.setProperty('inset', 'auto', 'important');
  }
}

export async function main(expected: string, width: number): Promise<number> {
  if (location.href !== expected || innerWidth !== width) return 0;
  hideScrollbars();
  endAnimations();
  markPositioned();
  const images = Array.from(document.images);
  for (const image of images) image.loading = 'eager';
  await document.fonts.ready;
  await Promise.all(images.map((image) => image.decode().catch(() => undefined)));
  return document.documentElement.scrollHeight;
}
