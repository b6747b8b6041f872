// @vitest-environment jsdom
// The selection script's pure helpers on small documents; what needs layout, trusted input, style
// sheets and a content world runs in WebKitGTK (the gui tests).
import { beforeEach, describe, expect, it } from 'vitest';
import {
  accessibilityFor,
  authoredClasses,
  previewSourceAnnotation,
  recognitionBoundary,
  roleFor,
  selectorFor,
  shortText,
  visibleText,
} from '../src/page-scripts/selection';

beforeEach(() => {
  document.body.replaceChildren();
});

const byId = (id: string) => document.getElementById(id)!;

// `depth` nested divs below body, the innermost with the id.
function nested(depth: number, id: string): Element {
  let parent: Element = document.body;
  for (let i = 0; i < depth; i++) parent = parent.appendChild(document.createElement('div'));
  parent.setAttribute('id', id);
  return parent;
}

describe('selectorFor', () => {
  it('uses a unique valid id, else a path of at most seven steps below html', () => {
    document.body.innerHTML = '<p id="only">a</p><p id="twice">b</p><p id="twice">c</p><p id="1x">d</p>';
    expect(selectorFor(byId('only'))).toBe('#only');
    const second = document.querySelectorAll('p')[2]!;
    expect(selectorFor(second)).toBe('html > body:nth-of-type(1) > p:nth-of-type(3)');
    expect(selectorFor(byId('1x'))).toBe('html > body:nth-of-type(1) > p:nth-of-type(4)');
    expect(document.querySelector(selectorFor(second)!)).toBe(second);

    // body is one level below html: six divs put the last one seven levels below.
    const seven = nested(6, '');
    const path = selectorFor(seven)!;
    expect(path.split(' > ')).toHaveLength(8);
    expect(document.querySelector(path)).toBe(seven);
    document.body.replaceChildren();
    expect(selectorFor(nested(7, ''))).toBeNull();
    document.body.replaceChildren();
    expect(selectorFor(nested(7, 'deep'))).toBe('#deep');
  });

  it('looks at no more than 127 previous siblings per step', () => {
    document.body.innerHTML = '<span></span>'.repeat(128);
    const spans = document.querySelectorAll('span');
    expect(selectorFor(spans[127]!)).toBe('html > body:nth-of-type(1) > span:nth-of-type(128)');
    document.body.insertBefore(document.createElement('i'), document.body.firstChild);
    expect(selectorFor(spans[127]!)).toBeNull();
    expect(selectorFor(spans[126]!)).toBe('html > body:nth-of-type(1) > span:nth-of-type(127)');
  });

  it('gives none for a step whose name is not a plain lower-case name', () => {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'linearGradient');
    document.body.appendChild(svg);
    expect(selectorFor(svg)).toBeNull();
  });
});

describe('texts', () => {
  it('shortens by UTF-16 units, repairs lone surrogates, blanks controls and trims', () => {
    expect(shortText('  a\u0001b\u007fc\u0085d  ', 100)).toBe('a b c d');
    expect(shortText('ab\ud83d\ude00', 3)).toBe('ab\ufffd');
    expect(shortText('\udc00x\ud800', 10)).toBe('\ufffdx\ufffd');
    expect(shortText('ab\ud83d\ude00', 4)).toBe('ab\ud83d\ude00');
  });

  it('collects visible text in document order within its node and length limits', () => {
    document.body.innerHTML =
      '<div id="root"> One <b>two</b><span hidden>no</span><span aria-hidden="true">no</span>' +
      '<script>no</script><input value="no"> <i>three\n\tfour</i></div>';
    expect(visibleText(byId('root'))).toBe('One two three four');
    const many = document.createElement('div');
    for (let i = 0; i < 200; i++) many.appendChild(document.createElement('span')).textContent = `w${i} `;
    document.body.appendChild(many);
    const words = visibleText(many).split(' ');
    expect(words[0]).toBe('w0');
    expect(words.length).toBeLessThan(96);
    const long = document.createElement('p');
    long.textContent = 'x'.repeat(5000);
    expect(visibleText(long)).toHaveLength(1000);
  });
});

describe('roles and accessible names', () => {
  it('maps the role attribute and the element to one of the ten roles', () => {
    document.body.innerHTML =
      '<div id="r1" role="button link">x</div><h3 id="r2" role="none">x</h3><h4 id="r3">x</h4>' +
      '<a id="r4" href="/">x</a><a id="r5">x</a><img id="r6" alt="pic"><img id="r7" alt="">' +
      '<select id="r8" multiple></select><select id="r9"></select><input id="r10" type="search">' +
      '<input id="r11" type="EMAIL"><input id="r12" type="password"><input id="r13" type="radio">' +
      '<div id="r14" role="dialog">x</div>';
    const roles = Array.from({ length: 14 }, (_, i) => roleFor(byId(`r${i + 1}`)));
    expect(roles).toEqual(['button', null, 'heading', 'link', null, 'image', null, 'listbox', 'combobox', 'searchbox', 'textbox', null, 'radio', null]);
  });

  it('names from references, then aria-label, alt, labels and own text; hidden elements have none', () => {
    document.body.innerHTML =
      '<span id="l1">First</span><span id="l2">Second</span>' +
      '<button id="b1" aria-labelledby="l1 missing l2" aria-label="ignored">own</button>' +
      '<button id="b2" aria-label="  Close  ">x</button>' +
      '<label for="f1">Email</label><input id="f1" type="email" disabled>' +
      '<button id="b3" tabindex="-1">Own <b>text</b></button>' +
      '<div hidden><button id="b4">x</button></div><h2 id="h" inert>Head</h2>';
    expect(accessibilityFor(byId('b1'))).toEqual({ role: 'button', name: 'First Second', focusable: true });
    expect(accessibilityFor(byId('b2'))).toEqual({ role: 'button', name: 'Close', focusable: true });
    expect(accessibilityFor(byId('f1'))).toEqual({ role: 'textbox', name: 'Email', focusable: false });
    expect(accessibilityFor(byId('b3'))).toEqual({ role: 'button', name: 'Own text', focusable: false });
    expect(accessibilityFor(byId('b4'))).toBeNull();
    expect(accessibilityFor(byId('h'))).toEqual({ role: 'heading', name: 'Head', focusable: false });
  });
});

describe('source annotations', () => {
  const annotated = (attributes: Record<string, string>, tag = 'div') => {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    return element;
  };
  const good = { 'data-astro-source-file': '/site/src/pages/index.astro', 'data-astro-source-loc': '12:3', class: 'a\tb astro-abcd1234' };

  it('reads the development attributes and refuses what the native side would', () => {
    expect(previewSourceAnnotation(annotated(good))).toEqual({
      file: '/site/src/pages/index.astro',
      location: '12:3',
      tagName: 'div',
      classes: 'a\tb astro-abcd1234',
    });
    expect(previewSourceAnnotation(annotated({ ...good, class: '' }))?.classes).toBe('');
    const refused = [
      { ...good, 'data-astro-source-file': '' },
      { ...good, 'data-astro-source-file': 'a\nb' },
      { ...good, 'data-astro-source-file': 'é'.repeat(2049) },
      { ...good, 'data-astro-source-file': 'a\ud800' },
      { ...good, 'data-astro-source-loc': '12:' },
      { ...good, 'data-astro-source-loc': '12345678:1' },
      { ...good, class: 'a\u000bb' },
      { ...good, class: 'c'.repeat(8193) },
    ];
    for (const attributes of refused) expect(previewSourceAnnotation(annotated(attributes))).toBeNull();
    expect(previewSourceAnnotation(annotated(good, 'my-card'))).toBeNull();
  });

  it('counts authored classes without the scoped-style ones', () => {
    expect(authoredClasses('  a astro-abcd1234\tb\nastro-ABCD1234 astro-abc ')).toEqual(['a', 'b', 'astro-ABCD1234', 'astro-abc']);
    expect(authoredClasses('')).toEqual([]);
  });
});

describe('the component marker walk', () => {
  const page = (html: string) => {
    document.body.innerHTML = html;
    return document.querySelector('astro-island')!;
  };
  const start = (token: string) => `<!--qm-component:start:${token}-->`;
  const end = (token: string) => `<!--qm-component:end:${token}-->`;

  it('names the innermost pair around the island, its occurrence and the count of its token', () => {
    const island = page(
      `${start('Card')}<p>first card</p>${end('Card')}` +
        `${start('Page')}<main>${start('Card')}<div><astro-island client="load"></astro-island></div>${end('Card')}</main>${end('Page')}` +
        `${start('Card')}${end('Card')}`,
    );
    expect(recognitionBoundary(island)).toEqual({ token: 'Card', occurrence: 1, instances: 3 });
  });

  it('gives no marker for a broken or unbounded structure', () => {
    const cases = [
      `${start('A')}<astro-island></astro-island>`, // left open
      `<astro-island></astro-island>${end('A')}`, // an end without a start
      `${start('A')}<astro-island></astro-island>${end('B')}`, // another token
      `${start('A')}<div><astro-island></astro-island>${end('A')}</div>`, // another parent
      `${start('A')}<astro-island>${end('A')}</astro-island>`, // the end inside the island
      `${start('A').repeat(65)}<astro-island></astro-island>${end('A').repeat(65)}`, // 65 open
      `<astro-island></astro-island>${start('A')}${end('A')}`, // not around the island
    ];
    for (const html of cases) expect(recognitionBoundary(page(html))).toBeNull();
    const deep = `${start('A').repeat(64)}<astro-island></astro-island>${end('A').repeat(64)}`;
    expect(recognitionBoundary(page(deep))).toEqual({ token: 'A', occurrence: 0, instances: 64 });
  });

  it('walks at most 8,192 comments', () => {
    const filler = (n: number) => '<!--x-->'.repeat(n);
    const around = `${start('A')}<astro-island></astro-island>${end('A')}`;
    expect(recognitionBoundary(page(filler(8190) + around))).toEqual({ token: 'A', occurrence: 0, instances: 1 });
    expect(recognitionBoundary(page(filler(8191) + around))).toBeNull();
  });
});
