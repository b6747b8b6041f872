import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';

// These tests walk megabytes of text and thousands of generated cases: bounded work that a loaded
// machine may take well past the default time for.
vi.setConfig({ testTimeout: 120_000 });
import { areSketchAssets } from '../src/board/draft';
import { normalizeStaticSvg, SVG_DIMENSIONS, SVG_SIZE, SVG_UNSAFE, SVG_XML } from '../src/board/svg';
import { dataUrl } from './support/boards';

const NS = 'http://www.w3.org/2000/svg';
const MESSAGES = [SVG_SIZE, SVG_UNSAFE, SVG_XML, SVG_DIMENSIONS];

/** A 10 x 10 picture around `body`. */
const svg = (body: string, attributes = ' width="10" height="10"'): string => `<svg${attributes}>${body}</svg>`;
/** What a 10 x 10 picture around `body` normalises to. */
const normal = (body: string): string => `<svg width="10" height="10" xmlns="${NS}" viewBox="0 0 10 10">${body}</svg>`;

function refusal(text: string): string | undefined {
  try {
    normalizeStaticSvg(text);
    return undefined;
  } catch (error) {
    return (error as Error).message;
  }
}

describe('static SVG normal form', () => {
  it.each([
    ['a declaration, a dropped attribute and an empty element', `<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="${NS}" version="1.1" width="10" height="10"><rect x="1" fill="red"/></svg>`, `<svg xmlns="${NS}" width="10" height="10" viewBox="0 0 10 10"><rect x="1" fill="red"></rect></svg>`],
    ['a declaration in upper case with standalone', `<?XML VERSION='1.0' standalone="no" ?>  ${svg('')}`, normal('')],
    ['a byte order mark and white space around', `\ufeff \n${svg('')}\n`, normal('')],
    ['a fill naming a linearGradient', svg('<linearGradient id="g"></linearGradient><rect fill="url(#g)"/>'), normal('<linearGradient id="g"></linearGradient><rect fill="url(#g)"></rect>')],
    ['a quoted reference in any case', svg(`<mask id="m.1"/><g mask="URL( '#m.1' )"/>`), normal(`<mask id="m.1"></mask><g mask="URL( '#m.1' )"></g>`)],
    ['an rgb colour', svg('<rect fill="rgb(1, 2, 3)"/>'), normal('<rect fill="rgb(1, 2, 3)"></rect>')],
    ['a decimal reference to U+00A0', svg('<text>a&#160;b</text>'), normal('<text>a\u00a0b</text>')],
    ['the predefined references, escaped again', svg('<text>&lt;&amp;&gt;&quot;&apos;&#x41;</text>'), normal(`<text>&lt;&amp;&gt;&quot;'A</text>`)],
    ['white space in a group, comments and a CDATA section', svg('\n <g> \n<!-- note --> </g><title><![CDATA[a < b]]></title>'), normal('<g></g><title>a &lt; b</title>')],
    ['line breaks and tabs in a value become spaces', svg('<path d="M0 0&#10;L1\t1"/>'), normal('<path d="M0 0 L1 1"></path>')],
    ['a style attribute as its declarations', svg('<rect style=" FILL : red ; ; stroke-width:2 "/>'), normal('<rect style="fill:red;stroke-width:2"></rect>')],
    ['a style sheet of two rules', svg('<style>\n  /* one */ rect  >  .a { fill : red }\n  circle{stroke:blue;}\n</style>'), normal('<style>rect &gt; .a{fill:red}circle{stroke:blue}</style>')],
    ['xmlns on an inner element is dropped', svg(`<g xmlns="${NS}"/>`), normal('<g></g>')],
    ['a single-quoted value holding a double quote', svg(`<text font-family='"A"'>x</text>`), normal('<text font-family="&quot;A&quot;">x</text>')],
  ])('%s', (_name, input, expected) => {
    expect(normalizeStaticSvg(input)).toBe(expected);
    expect(normalizeStaticSvg(expected)).toBe(expected);
  });

  it.each([
    ['a script element', svg('<script>alert(1)</script>'), SVG_UNSAFE],
    ['a script element in upper case', svg('<SCRIPT/>'), SVG_UNSAFE],
    ['an event attribute', svg('<rect onclick="x"/>'), SVG_UNSAFE],
    ['an event attribute without a space before its value', '<svg width="10" height="10"\nonload=x>', SVG_UNSAFE],
    ['an event attribute spelled by a reference', svg('<text>a&#10;onmouseover=1</text>'), SVG_UNSAFE],
    ['an href attribute', svg('<g href="#a"/>'), SVG_UNSAFE],
    ['an xlink:href attribute', svg('<g xlink:href="#a"/>'), SVG_UNSAFE],
    ['a DOCTYPE', `<!DOCTYPE svg>${svg('')}`, SVG_UNSAFE],
    ['an entity declaration', `${svg('<!ENTITY a "b">')}`, SVG_UNSAFE],
    ['a processing instruction', `<?xml-stylesheet href="a.css"?>${svg('')}`, SVG_UNSAFE],
    ['an XML declaration of another encoding', `<?xml version="1.0" encoding="ISO-8859-1"?>${svg('')}`, SVG_UNSAFE],
    ['an embedded image', svg('<image/>'), SVG_UNSAFE],
    ['a foreign object', svg('<foreignObject/>'), SVG_UNSAFE],
    ['an animation', svg('<animate/>'), SVG_UNSAFE],
    ['an external reference', svg('<rect fill="url(https://example.com/a.svg#g)"/>'), SVG_UNSAFE],
    ['a reference naming a path', svg('<path id="p"/><rect fill="url(#p)"/>'), SVG_UNSAFE],
    ['a reference to a missing id', svg('<rect fill="url(#none)"/>'), SVG_UNSAFE],
    ['a reference in text to a missing id', svg('<text>url(#none)</text>'), SVG_UNSAFE],
    ['a gradient that names itself', svg('<linearGradient id="g"><stop stop-color="url(#g)"/></linearGradient>'), SVG_UNSAFE],
    ['two gradients naming each other', svg('<mask id="a" fill="url(#b)"/><mask id="b" fill="url(#a)"/>'), SVG_UNSAFE],
    ['two elements with one id', svg('<g id="a"/><g id="a"/>'), SVG_UNSAFE],
    ['a function other than the colour ones', svg('<rect fill="var(--a)"/>'), SVG_UNSAFE],
    ['a value with a colon', svg('<rect fill="a:b"/>'), SVG_UNSAFE],
    ['a non-presentation property in a style attribute', svg('<rect style="position:absolute"/>'), SVG_UNSAFE],
    ['a declaration without a colon', svg('<rect style="fill"/>'), SVG_UNSAFE],
    ['an at-rule in a style sheet', svg('<style>@import "a.css";</style>'), SVG_UNSAFE],
    ['an attribute selector', svg('<style>[a]{fill:red}</style>'), SVG_UNSAFE],
    ['a style sheet with text after its rules', svg('<style>a{fill:red} b</style>'), SVG_UNSAFE],
    ['an element inside a style element', svg('<style><g/></style>'), SVG_UNSAFE],
    ['text directly inside a group', svg('<g>hello</g>'), SVG_UNSAFE],
    ['text directly inside the root', svg('hello'), SVG_UNSAFE],
    ['a second top-level element', `${svg('')}<svg/>`, SVG_UNSAFE],
    ['an svg element inside the root', svg('<svg/>'), SVG_UNSAFE],
    ['a first element other than svg', '<g/>', SVG_UNSAFE],
    ['an element left open', '<svg width="10" height="10"><g>', SVG_UNSAFE],
    ['a wrong end tag', svg('<g></rect>'), SVG_UNSAFE],
    ['a repeated attribute', svg('<rect x="1" x="2"/>'), SVG_UNSAFE],
    ['an unquoted attribute', svg('<rect x=1/>'), SVG_UNSAFE],
    ['attributes without white space between them', svg('<rect x="1"y="2"/>'), SVG_UNSAFE],
    ['a comment holding two hyphens', svg('<!-- a -- b -->'), SVG_UNSAFE],
    ['a comment without its end', svg('<!-- a'), SVG_UNSAFE],
    ['a CDATA section without its end', svg('<text><![CDATA[a</text>'), SVG_UNSAFE],
    ['"]]>" in text', svg('<text>a]]>b</text>'), SVG_UNSAFE],
    ['another namespace', svg('', ' xmlns="http://www.w3.org/1999/xhtml" width="1" height="1"'), SVG_UNSAFE],
    ['a control character', svg('<text>\u0001</text>'), SVG_UNSAFE],
    ['a viewBox of three numbers', svg('', ' viewBox="0 0 10"'), SVG_UNSAFE],
    ['a viewBox with a zero width', svg('', ' viewBox="0 0 0 10"'), SVG_UNSAFE],
    ['an undefined entity', svg('<text>&nbsp;</text>'), SVG_XML],
    ['a lone ampersand', svg('<text>a & b</text>'), SVG_XML],
    ['a reference to U+0000', svg('<text>&#0;</text>'), SVG_XML],
    ['a reference to U+007F', svg('<text>&#127;</text>'), SVG_XML],
    ['a reference to a surrogate', svg('<text>&#xD800;</text>'), SVG_XML],
    ['a reference past U+10FFFF', svg('<text>&#x110000;</text>'), SVG_XML],
    ['an upper-case X in a reference', svg('<text>&#X41;</text>'), SVG_XML],
    ['an entity in a value', svg('<rect class="&ent;"/>'), SVG_XML],
  ])('refuses %s', (_name, input, message) => {
    expect(refusal(input)).toBe(message);
  });

  describe('limits', () => {
    const padded = (bytes: number, filler = 'a'): string => {
      const frame = svg('<!--  -->');
      const count = (bytes - frame.length) / new TextEncoder().encode(filler).length;
      return svg(`<!-- ${filler.repeat(count)} -->`);
    };

    it.each([
      ['1,000,000 bytes', padded(1_000_000), undefined],
      ['1,000,001 bytes', padded(1_000_001), SVG_SIZE],
      ['1,000,002 bytes of two-byte characters', padded(1_000_002, 'é'), SVG_SIZE],
      ['a normal form that escaping lengthens past 1,000,000 bytes', svg(`<text>${'"'.repeat(200_000)}</text>`), SVG_SIZE],
    ])('input of %s', (_name, input, message) => {
      expect(refusal(input)).toBe(message);
    });

    it.each([
      [5000, undefined],
      [5001, SVG_UNSAFE],
    ])('%i elements', (count, message) => {
      expect(refusal(svg('<g/>'.repeat(count - 1)))).toBe(message);
    });

    it.each([
      [32, undefined],
      [33, SVG_UNSAFE],
    ])('%i elements open at once', (depth, message) => {
      expect(refusal(svg(`${'<g>'.repeat(depth - 1)}${'</g>'.repeat(depth - 1)}`))).toBe(message);
    });

    it.each([
      [100_000, undefined],
      [100_001, SVG_UNSAFE],
    ])('an attribute value of %i code units after decoding', (length, message) => {
      expect(refusal(svg(`<g class="${'&amp;'.repeat(length)}"/>`))).toBe(message);
    });

    it.each([
      ['100,000 letters', 'a'.repeat(100_000), undefined],
      ['99,995 letters and a function', `${'a'.repeat(99_995)}var(`, SVG_UNSAFE],
    ])('a checked value of %s', (_name, value, message) => {
      expect(refusal(svg(`<g fill="${value}"/>`))).toBe(message);
    });

    // The root weighs 1 + (n + 1)(s + 2) for n rectangles filled by one gradient of s stops
    // inside a definitions element: 19,999 = 7 x 2857 and 20,000 = 8 x 2500.
    it.each([
      [6, 2855, undefined],
      [7, 2498, SVG_UNSAFE],
    ])('%i references to a gradient of %i stops', (rectangles, stops, message) => {
      const gradient = `<defs><linearGradient id="g">${'<stop/>'.repeat(stops)}</linearGradient></defs>`;
      expect(refusal(svg(gradient + '<rect fill="url(#g)"/>'.repeat(rectangles)))).toBe(message);
    });
  });

  // Crafted text at the limits a picture may reach: a white-space run inside a kept value, and
  // comments opened and never closed. Read in one pass each takes milliseconds; a scan that goes
  // back over the run from each of its characters takes from seconds to minutes, far past the
  // bound, however loaded the machine.
  describe('crafted text at the limits', () => {
    const within = <T>(work: () => T): T => {
      const started = performance.now();
      const result = work();
      expect(performance.now() - started).toBeLessThan(1000);
      return result;
    };
    /** `head` + `filler` repeated + `tail`, `length` code units long in all (ASCII throughout). */
    const filled = (head: string, filler: string, tail: string, length: number): string => {
      const room = length - head.length - tail.length;
      return head + filler.repeat(Math.floor(room / filler.length)) + ' '.repeat(room % filler.length) + tail;
    };
    // The largest SVG whose Base64 data URL fits the 300,000 code units of a sketch asset's source.
    const ASSET_BYTES = 224_979;
    const [sheetHead, sheetTail] = normal('<style>a{fill:rgb(1,@2,3)}</style>').split('@') as [string, string];
    const sheetRun = filled(sheetHead, ' ', sheetTail, ASSET_BYTES);

    it('keeps a sketch asset at its size limit whose style sheet holds one white-space run', () => {
      const src = dataUrl('image/svg+xml', sheetRun);
      expect(src.length).toBeLessThanOrEqual(300_000);
      expect(within(() => areSketchAssets({ a: { width: 10, height: 10, src } }))).toBe(true);
    });

    it.each([
      ['a style attribute of 100,000 code units holding one white-space run', svg(`<g style="${filled('fill:rgb(1,', ' ', '2,3)', 100_000)}"/>`), undefined],
      ['1,000,000 bytes of style sheet comments opened and never closed', filled('<svg width="10" height="10"><style>', '/* ', '</style></svg>', 1_000_000), SVG_UNSAFE],
    ])('reads %s', (_name, input, message) => {
      expect(within(() => refusal(input))).toBe(message);
    });
  });

  describe('size of the root', () => {
    const root = (attributes: string): string => {
      const written = normalizeStaticSvg(`<svg${attributes}/>`);
      return written.slice(0, written.indexOf('>') + 1);
    };

    it.each([
      ['a side of 20,000 pixels', ' width="20000" height="10"', `<svg width="1600" height="1" xmlns="${NS}" viewBox="0 0 20000 10">`],
      ['40,000,000 pixels', ' width="20000" height="2000"', `<svg width="1600" height="160" xmlns="${NS}" viewBox="0 0 20000 2000">`],
      ['four times as wide as high', ' height="1600" width="6400"', `<svg height="400" width="1600" xmlns="${NS}" viewBox="0 0 6400 1600">`],
      ['four times as wide with a viewBox', ' viewBox="0,0, 64 16" width="6400" height="1600"', `<svg viewBox="0 0 64 16" width="1600" height="400" xmlns="${NS}">`],
      ['a width of one inch', ' width="1in" height="72pt"', `<svg width="96" height="96" xmlns="${NS}" viewBox="0 0 96 96">`],
      ['centimetres and millimetres', ' width="2.54cm" height="25.4mm"', `<svg width="96" height="96" xmlns="${NS}" viewBox="0 0 96 96">`],
      ['pixels, a fraction rounded half up', ' width="10.5px" height=".4"', `<svg width="11" height="1" xmlns="${NS}" viewBox="0 0 10.5 0.4">`],
      ['a percentage falls back to the viewBox', ' width="100%" viewBox="-1.5 0 1e2 5E1"', `<svg width="100" viewBox="-1.5 0 100 50" xmlns="${NS}" height="50">`],
    ])('%s', (_name, attributes, expected) => {
      expect(root(attributes)).toBe(expected);
    });

    it.each([
      ['a side just above 20,000 pixels', ' width="20000.5" height="10"'],
      ['more than 40,000,000 pixels', ' width="20000" height="2001"'],
      ['no size at all', ''],
      ['a zero height', ' width="10" height="0"'],
      ['an unreadable size without a viewBox', ' width="10em" height="10"'],
    ])('refuses %s', (_name, attributes) => {
      expect(refusal(`<svg${attributes}/>`)).toBe(SVG_DIMENSIONS);
    });
  });

  describe('properties', () => {
    const pick = <T>(...values: T[]) => fc.constantFrom(...values);
    const attributeValue = pick('red', 'url(#g1)', 'rgb(1, 2, 3)', '1&amp;2', 'a&#10;b', '  10  ', '0,0,10,10', '#fff', 'fill:red; stroke : blue', '&#160;x', '1e3', '-0', 'x&lt;y', "it's", '&quot;q&quot;');
    const attribute = fc
      .tuple(pick('fill', 'stroke', 'class', 'id', 'd', 'width', 'height', 'viewBox', 'style', 'version', 'transform', 'opacity', 'offset', 'mask'), attributeValue, fc.boolean())
      .map(([name, value, double]) => ({ name, text: double ? ` ${name}="${value}"` : ` ${name}='${value.replace(/'/g, '&apos;')}'` }));
    const attributes = fc.uniqueArray(attribute, { selector: (entry) => entry.name, maxLength: 4 }).map((list) => list.map((entry) => entry.text).join(''));
    const text = pick(' ', '\n  ', 'hello', 'a &lt; b', '<![CDATA[x > y]]>', '<!-- c -->', '&#x41;', ']]&gt;', '\t', 'url(#g1)', '"q"');
    const rule = fc
      .tuple(pick('', ' ', '\n  ', '/* c */ '), pick('a', '.b > c', '#d', 'rect,circle', '*', 'g  text'), pick('{fill:red}', '{ stroke : blue ; }', '{}', '{opacity:0.5;fill:url(#g1)}'))
      .map((parts) => parts.join(''));
    const sheet = fc.array(rule, { maxLength: 4 }).map((rules) => `<style>${rules.join('')}</style>`);
    const { element } = fc.letrec<{ element: string; node: string }>((tie) => ({
      element: fc
        .tuple(pick('g', 'rect', 'text', 'tspan', 'title', 'defs', 'linearGradient', 'mask', 'stop', 'path'), attributes, fc.array(tie('node'), { maxLength: 3 }), fc.boolean())
        .map(([name, attrs, children, empty]) => (empty && children.length === 0 ? `<${name}${attrs}/>` : `<${name}${attrs}>${children.join('')}</${name}>`)),
      node: fc.oneof({ depthSize: 'small' }, text, sheet, tie('element')),
    }));
    const picture = fc
      .tuple(
        pick('', '<?xml version="1.0"?>\n', '\ufeff'),
        pick(' width="10" height="10"', ' viewBox="0 0 3200 800"', ' width="2in" height="1in" viewBox="0,0,2,1"', ' width="100%"', ''),
        pick('', '<linearGradient id="g1"/>'),
        fc.array(fc.oneof(element, text, sheet), { maxLength: 4 }),
      )
      .map(([prologue, size, gradient, children]) => `${prologue}<svg${size}>${gradient}${children.join('')}</svg>`);

    it('normalising the normal form again returns it unchanged', () => {
      let normalised = 0;
      fc.assert(
        fc.property(fc.oneof(picture, fc.string()), (input) => {
          let once: string;
          try {
            once = normalizeStaticSvg(input);
          } catch (error) {
            expect(MESSAGES).toContain((error as Error).message);
            return;
          }
          normalised += 1;
          expect(normalizeStaticSvg(once)).toBe(once);
        }),
        { numRuns: 1000 },
      );
      expect(normalised).toBeGreaterThan(100);
    });

    it('a style sheet of several rules is a fixed point', () => {
      fc.assert(
        fc.property(fc.array(rule, { minLength: 2, maxLength: 6 }), (rules) => {
          const once = normalizeStaticSvg(svg(`<linearGradient id="g1"/><style>${rules.join('')}</style>`));
          expect(normalizeStaticSvg(once)).toBe(once);
        }),
      );
    });

    const markup = pick('<svg', '<g', '>', '/>', '</g>', '</svg>', ' width="5"', ' height="5"', '&', '&amp;', '"', ' on', '<!--', '-->', '<![CDATA[', ']]>', '<style>', '{', '}', ':', ';');
    const codeUnit = fc.integer({ min: 0, max: 0xffff }).map((unit) => String.fromCharCode(unit));

    it('refuses any text only with one of the four messages', () => {
      fc.assert(
        fc.property(fc.string({ unit: fc.oneof(markup, codeUnit), maxLength: 200 }), (input) => {
          const message = refusal(input);
          if (message !== undefined) expect(MESSAGES).toContain(message);
        }),
      );
    });
  });
});
