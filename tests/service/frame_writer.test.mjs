// The service writes long strings into a frame straight from the strings and may lend a frame the
// buffer of an earlier one: the bytes must still be exactly the message's JSON text in UTF-8.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FrameBuffers, FrameReader, encodeFrame } from '../../service/main.mjs';

const LONG = 70_000; // past the length from which strings are written as they are
const long = (tail = '') => 'A-b_9'.repeat(LONG / 5) + tail;
const STAND_IN = '\u0000long-string-0';

function expected(message, binary = Buffer.alloc(0)) {
  const json = Buffer.from(JSON.stringify(message), 'utf8');
  const header = Buffer.alloc(8);
  header.writeUInt32LE(json.length, 0);
  header.writeUInt32LE(binary.length, 4);
  return Buffer.concat([header, json, binary]);
}

const hostCall = (...args) => ({ kind: 'host-call', version: 1, id: 'host-call-1', channel: 'native:x', args });

const cases = {
  'an upload chunk': hostCall({ kind: 'append', id: 'ab'.repeat(16), offset: 180_224, base64url: long() }),
  'long strings among short ones, in order': hostCall(long('1'), 'short', [long('2'), { k: long('3') }]),
  'long strings JSON escapes': hostCall(long('"'), long('\\'), long('\n\u0001\u007f')),
  'long strings beyond ASCII': hostCall(long('é€😀'), long('\u2028')),
  'a long string with a lone surrogate': hostCall(long('\ud800x'), long('\udc00')),
  // Ahead of the long string, where a stand-in would be looked for first.
  'a short string that spells the stand-in': hostCall(STAND_IN, long()),
  'a short string that holds the stand-in': hostCall(`"${STAND_IN}"`, long()),
  'a key that spells the stand-in': hostCall({ [STAND_IN]: 1 }, long()),
  'a string with the stand-in spelled by a backslash': hostCall('\\u0000long-string-0', '"\\u0000long-string-0"', long()),
  'a long key': hostCall({ [long()]: long() }),
  'values JSON leaves out or changes': hostCall({ toJSON: () => long() }, undefined, () => 1, NaN, { gone: undefined }),
  'a long string just under the length': hostCall('x'.repeat(64 * 1024 - 1), 'y'.repeat(64 * 1024)),
};

test('a frame holds the JSON text of its message, long strings and all', () => {
  for (const [name, message] of Object.entries(cases)) {
    assert.deepEqual(encodeFrame(message), expected(message), name);
  }
  const reply = { kind: 'reply', version: 1, id: 'page-1', result: { ok: true, value: long() } };
  const binary = Buffer.from([9, 8, 7]);
  assert.deepEqual(encodeFrame(reply, binary), expected(reply, binary), 'a reply with binary bytes');
  const invoke = { kind: 'invoke', version: 1, id: 'page-1', channel: 'desktop:state', args: [long(), 'é'] };
  const [read] = new FrameReader().push(encodeFrame(invoke));
  assert.deepEqual(read.message, invoke, 'read back');
});

test('a frame buffer is lent again only once it is given back', () => {
  const buffers = new FrameBuffers();
  const first = buffers.take(200_000);
  const second = buffers.take(200_000);
  assert.notEqual(second.buffer, first.buffer, 'lent while the first is still written');
  buffers.give(first);
  const third = buffers.take(150_000);
  assert.equal(third.buffer, first.buffer, 'given back, then lent again');
  assert.equal(third.length, 150_000);
  assert.notEqual(buffers.take(150_000).buffer, first.buffer, 'lent to one frame at a time');

  buffers.give(third);
  assert.notEqual(buffers.take(400_000).buffer, first.buffer, 'too small for the frame');

  const small = buffers.take(1000);
  const huge = buffers.take(2 * 1024 * 1024);
  const foreign = Buffer.allocUnsafeSlow(200_000);
  for (const frame of [small, huge, foreign]) buffers.give(frame);
  for (const frame of [buffers.take(200_000), buffers.take(2 * 1024 * 1024)]) {
    for (const kept of [small, huge, foreign]) assert.notEqual(frame.buffer, kept.buffer, 'not a buffer of its own');
  }
});

test('frames written into lent buffers are whole and do not spoil one another', () => {
  const buffers = new FrameBuffers();
  const allocate = (size) => buffers.take(size);
  const messages = [cases['an upload chunk'], cases['long strings JSON escapes'], hostCall('short')];
  for (const message of messages) {
    const frame = encodeFrame(message, undefined, allocate);
    assert.deepEqual(frame, expected(message));
    buffers.give(frame);
  }
  // The first frame's bytes are kept while a second is encoded into another buffer.
  const held = encodeFrame(cases['an upload chunk'], undefined, allocate);
  const next = encodeFrame(cases['long strings beyond ASCII'], undefined, allocate);
  assert.deepEqual(held, expected(cases['an upload chunk']));
  assert.deepEqual(next, expected(cases['long strings beyond ASCII']));
});
