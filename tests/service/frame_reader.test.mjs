// The service's frame reader must cut the same messages out of the byte stream however the pipe
// happens to split or join the writes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FrameReader, ProtocolError, encodeFrame } from '../../service/main.mjs';

function hostReply(id, binary) {
  const frame = encodeFrame({ kind: 'host-reply', version: 1, id, result: { ok: true, value: 1 } });
  frame.writeUInt32LE(binary.length, 4);
  return Buffer.concat([frame, binary]);
}

const stream = Buffer.concat([
  encodeFrame({ kind: 'invoke', version: 1, id: 'page-1', channel: 'desktop:state', args: ['é'.repeat(300)] }),
  hostReply('host-call-1', Buffer.from([0, 1, 2, 3])),
  encodeFrame({ kind: 'cancel', version: 1, id: 'page-1' }),
]);

function read(chunks) {
  const reader = new FrameReader();
  return chunks.flatMap((chunk) => reader.push(chunk)).map(({ message, binary }) => ({
    kind: message.kind,
    id: message.id,
    binary: [...binary],
  }));
}

test('frames read alike whatever the chunks', () => {
  const expected = [
    { kind: 'invoke', id: 'page-1', binary: [] },
    { kind: 'host-reply', id: 'host-call-1', binary: [0, 1, 2, 3] },
    { kind: 'cancel', id: 'page-1', binary: [] },
  ];
  const cuts = {
    whole: [stream],
    'byte by byte': [...stream].map((byte) => Buffer.from([byte])),
    'inside the first header': [stream.subarray(0, 3), stream.subarray(3)],
    'seven bytes at a time': Array.from({ length: Math.ceil(stream.length / 7) }, (_, i) =>
      stream.subarray(i * 7, i * 7 + 7),
    ),
  };
  for (const [name, chunks] of Object.entries(cuts)) assert.deepEqual(read(chunks), expected, name);
});

test('a bad frame is refused as soon as it can be told', () => {
  const zero = Buffer.alloc(8);
  assert.throws(() => new FrameReader().push(zero), ProtocolError);
  const huge = Buffer.alloc(8);
  huge.writeUInt32LE(8 * 1024 * 1024 + 1, 0);
  assert.throws(() => new FrameReader().push(huge), ProtocolError);
  const notUtf8 = Buffer.from([2, 0, 0, 0, 0, 0, 0, 0, 0xc3, 0x28]);
  assert.throws(() => new FrameReader().push(notUtf8), ProtocolError);
});
