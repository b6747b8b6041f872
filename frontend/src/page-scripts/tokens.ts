// The token script: reads the design tokens a saved page defines as custom properties on its root
// element, each resolved by the engine to a value a designer can use. Run in a passive reader's
// private world after the native side's guard (the page and the viewport are the expected ones);
// takes no arguments of its own and answers JSON text: an array of rows {group, role, name, value},
// colours as "#rrggbb", lengths as numbers of CSS pixels, font stacks as written.

type Group = 'colors' | 'spacing' | 'fonts' | 'fontSizes';
interface Row {
  group: Group;
  role: string;
  name: string;
  value: string | number;
}

// The requests, tried in this order; the first candidate that is set answers for its role.
const REQUESTS: ReadonlyArray<readonly [Group, string, readonly string[]]> = [
  ['colors', 'primary', ['--color-primary', '--primary']],
  ['colors', 'secondary', ['--color-secondary', '--secondary']],
  ['colors', 'surface', ['--color-surface', '--surface']],
  ['colors', 'muted', ['--color-muted', '--muted']],
  ['colors', 'ink', ['--color-ink', '--ink']],
  ...(['none', 'xs', 'sm', 'md', 'lg', 'xl', 'xxl'] as const).map(
    (role) => ['spacing', role, [`--spacing-${role}`]] as const,
  ),
  ['fonts', 'body', ['--font-body']],
  ['fonts', 'heading', ['--font-heading']],
  ['fonts', 'mono', ['--font-mono']],
  ...(['xs', 'sm', 'base', 'lg', 'xl', '2xl', '3xl', '4xl', '5xl', '6xl', '7xl', '8xl'] as const).map(
    (role) => ['fontSizes', role, [`--text-${role}`]] as const,
  ),
];

// A raw value longer than this is not a token anyone typed.
const MAX_RAW = 300;
const PROBE_STYLE = 'position:fixed;visibility:hidden;pointer-events:none';
const PIXELS = /^[0-9.]+px$/;

const hex = (byte: number) => byte.toString(16).padStart(2, '0');

// The colour as the engine paints it: opaque only, since a translucent token has no single hex.
function colour(raw: string, context: CanvasRenderingContext2D): string | null {
  if (!CSS.supports('color', raw)) return null;
  context.clearRect(0, 0, 1, 1);
  context.fillStyle = raw;
  context.fillRect(0, 0, 1, 1);
  const [r = 0, g = 0, b = 0, a = 0] = context.getImageData(0, 0, 1, 1).data;
  if (a !== 255) return null;
  return `#${hex(r)}${hex(g)}${hex(b)}`;
}

// The length in CSS pixels that the engine computes for the probe's width or font size.
function length(raw: string, probe: HTMLElement, property: 'width' | 'fontSize'): number | null {
  probe.style.width = '';
  probe.style.fontSize = '';
  probe.style[property] = raw;
  if (probe.style[property] === '') return null;
  const computed = getComputedStyle(probe)[property];
  return PIXELS.test(computed) ? Number(computed.slice(0, -2)) : null;
}

function value(group: Group, raw: string, probe: HTMLElement, context: CanvasRenderingContext2D) {
  switch (group) {
    case 'colors':
      return colour(raw, context);
    case 'fonts':
      return raw;
    case 'spacing':
      return length(raw, probe, 'width');
    case 'fontSizes':
      return length(raw, probe, 'fontSize');
  }
}

export function main(): string {
  const root = getComputedStyle(document.documentElement);
  const probe = document.createElement('div');
  probe.setAttribute('style', PROBE_STYLE);
  (document.body ?? document.documentElement).appendChild(probe);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw new Error('no canvas');
    const rows: Row[] = [];
    for (const [group, role, candidates] of REQUESTS) {
      const name = candidates.find((candidate) => root.getPropertyValue(candidate).trim() !== '');
      if (name === undefined) continue;
      const raw = root.getPropertyValue(name).trim();
      if (raw.length > MAX_RAW) continue;
      const resolved = value(group, raw, probe, context);
      if (resolved === null) continue;
      rows.push({ group, role, name: name.slice(2), value: resolved });
    }
    return JSON.stringify(rows);
  } finally {
    probe.remove();
  }
}
