import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { MENU_DEFINITION } from '../src/contract/shared';

// The native menu's definition is a JSON text built into the executable; the page keeps its own
// copy. Both must list the same ids with the same labels, accelerators and order.
const source = readFileSync(join(__dirname, '..', '..', 'src', 'shell', 'menu_definition.cpp'), 'utf8');
const embedded = /R"json\(([\s\S]*?)\)json"/.exec(source);

describe('menu definition', () => {
  it('is the same on both sides', () => {
    expect(embedded).not.toBeNull();
    expect(JSON.parse(embedded![1]!)).toEqual(MENU_DEFINITION);
  });
});
