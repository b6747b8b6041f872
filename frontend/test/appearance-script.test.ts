// @vitest-environment jsdom
// The appearance program's reading of component markers; everything that needs real layout and
// style sheets runs in WebKitGTK (the gui tests).
import { describe, expect, it } from 'vitest';
import { markerOf } from '../src/page-scripts/appearance';

const revision = 'ab'.repeat(32);
const token = (value: unknown) => Buffer.from(JSON.stringify(value), 'utf8').toString('base64');
const call = { file: '/site/src/components/Card.astro', location: 'component:Card:12', revision };

describe('markerOf', () => {
  it('reads a start or an end whose token names a file, a call location and a revision', () => {
    expect(markerOf(`qm-component:start:${token(call)}`)).toEqual({ start: true, ...call });
    expect(markerOf(`qm-component:end:${token({ ...call, extra: 1 })}`)).toEqual({ start: false, ...call });
    expect(markerOf(`qm-component:end:${token({ ...call, file: '/é/Card.astro' })}`)?.file).toBe('/é/Card.astro');
  });

  it('takes nothing else for a marker', () => {
    const cases: string[] = [
      `qm-component:open:${token(call)}`,
      ` qm-component:start:${token(call)}`,
      `qm-component:start:${token(call)} `,
      `qm-component:start:${token([call])}`,
      `qm-component:start:${token(null)}`,
      `qm-component:start:${token({ ...call, file: '' })}`,
      `qm-component:start:${token({ ...call, file: 'a'.repeat(4097) })}`,
      `qm-component:start:${token({ ...call, file: 'a\u0000b' })}`,
      `qm-component:start:${token({ ...call, location: 'component:1Card:1' })}`,
      `qm-component:start:${token({ ...call, location: 'component:Card:123456789' })}`,
      `qm-component:start:${token({ ...call, location: 'component:Card' })}`,
      `qm-component:start:${token({ ...call, location: `component:${'C'.repeat(117)}:1` })}`,
      `qm-component:start:${token({ ...call, revision: revision.toUpperCase() })}`,
      `qm-component:start:${token({ ...call, revision: 'a'.repeat(63) })}`,
      `qm-component:start:${Buffer.from([0xff, 0xfe]).toString('base64')}`,  // not UTF-8
      'qm-component:start:@@@@',
      `qm-component:start:${'A'.repeat(4097)}`,
    ];
    for (const text of cases) expect(markerOf(text), text.slice(0, 60)).toBeNull();
    // The longest call location, 128 characters, is still one.
    expect(markerOf(`qm-component:start:${token({ ...call, location: `component:${'C'.repeat(116)}:1` })}`)).not.toBeNull();
  });
});
