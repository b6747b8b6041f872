// The local Desktop service. The application starts it with its profile directory and resource
// directory as arguments and talks to it over standard input and output in length-framed messages:
//
//   | JSON length (u32 LE) | binary length (u32 LE) | JSON | binary |
//
// Standard output carries frames and nothing else; diagnostics go to standard error. Every invoke
// is answered by exactly one reply. The service leaves when its input ends. Processes it starts
// must stay in its process group (no `detached`), since the application ends the group as a whole.
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const HEADER_SIZE = 8;
// Largest JSON part and largest binary part of a frame (8 MiB each).
export const MAX_FRAME_JSON = 8 * 1024 * 1024;
export const MAX_FRAME_BINARY = 8 * 1024 * 1024;
// JSON limits by kind of message, the same in both directions.
const FLOW_INVOKE_LIMIT = 576 * 1024;
const MESSAGE_LIMIT = 256 * 1024;
const REPLY_LIMIT = 8 * 1024 * 1024;
const SHORT_LIMIT = 4096;
// Longest error sentence a failed result may carry.
const ERROR_MAX = 4096;

const IDENTIFIER = /^[A-Za-z0-9][A-Za-z0-9\-.:_]{0,127}$/;

export class ProtocolError extends Error {}

export function jsonLimit(message) {
  switch (message.kind) {
    case 'invoke':
      return message.channel === 'desktop:flows:save' || message.channel === 'desktop:flows:stash'
        ? FLOW_INVOKE_LIMIT
        : MESSAGE_LIMIT;
    case 'event':
    case 'host-call':
      return MESSAGE_LIMIT;
    case 'reply':
    case 'host-reply':
      return REPLY_LIMIT;
    default:
      return SHORT_LIMIT;
  }
}

function isSuccess(result) {
  return result !== null && typeof result === 'object' && result.ok === true && 'value' in result;
}

const NO_BYTES = Buffer.alloc(0);

// Verbatim strings (below) at least this long, such as the Base64 of an upload chunk, go into a
// frame straight from the string itself. JSON.stringify would copy them into the text it builds in
// pieces, and joining those pieces (in memory fresh each time) took several times as long as all
// the rest of sending a chunk.
const LONG_STRING = 64 * 1024;
// Printable ASCII but the quote and the backslash: JSON spells such a string as it is between its
// quotes, one byte a character, the same in Latin-1 as in UTF-8.
const VERBATIM = /^[ !#-[\]-~]*$/;
// Stands in for a long string in the text, followed by its number. A message with a key or a
// string of its own that contains it is encoded whole instead, so that no stand-in is mistaken.
const STAND_IN = '\u0000long-string-';

// The JSON text of a message as pieces: text, then long verbatim strings, each between the text's
// quotes.
function jsonPieces(message) {
  const long = [];
  let clash = false;
  const text = JSON.stringify(message, (key, value) => {
    if (key.includes(STAND_IN)) clash = true;
    if (typeof value !== 'string') return value;
    if (value.length >= LONG_STRING && VERBATIM.test(value)) {
      long.push(value);
      return STAND_IN + (long.length - 1);
    }
    if (value.includes(STAND_IN)) clash = true;
    return value;
  });
  if (typeof text !== 'string' || long.length === 0) return [text];
  if (clash) return [JSON.stringify(message)];
  const pieces = [];
  let from = 0;
  long.forEach((value, i) => {
    // The stand-in's spelling between its quotes: nothing else in the text can spell it.
    const spelled = JSON.stringify(STAND_IN + i);
    const at = text.indexOf(spelled, from);
    pieces.push(text.slice(from, at + 1), value);
    from = at + spelled.length - 1;
  });
  pieces.push(text.slice(from));
  return pieces;
}

// Frames from 64 KiB to 1 MiB are written into a buffer kept from an earlier frame where one is
// free: memory fresh for every chunk of an upload cost a page fault per 4 KiB, which took longer
// than encoding the chunk. Smaller frames come from Node's own pool, larger ones are rare.
const REUSED_FRAME_MIN = 64 * 1024;
const REUSED_FRAME_MAX = 1024 * 1024;

// The buffer of one frame whose write is done, lent to the next frame that fits it.
export class FrameBuffers {
  #spare = null;
  #ours = new WeakSet();

  take(size) {
    if (size < REUSED_FRAME_MIN || size > REUSED_FRAME_MAX) return Buffer.allocUnsafe(size);
    const spare = this.#spare;
    if (spare !== null && spare.byteLength >= size) {
      this.#spare = null;
      return Buffer.from(spare, 0, size);
    }
    // Rounded up to whole 64 KiB, so that the next chunk, a little longer, still fits.
    const room = Buffer.allocUnsafeSlow(Math.ceil(size / REUSED_FRAME_MIN) * REUSED_FRAME_MIN);
    this.#ours.add(room.buffer);
    return room.subarray(0, size);
  }

  // Called once the stream is done with the frame's bytes.
  give(frame) {
    const buffer = frame.buffer;
    if (!this.#ours.has(buffer)) return;
    if (this.#spare === null || this.#spare.byteLength < buffer.byteLength) this.#spare = buffer;
  }
}

// One frame as one buffer, so that a single write carries it whole; `allocate` gives the buffer.
export function encodeFrame(message, binary = NO_BYTES, allocate = (size) => Buffer.allocUnsafe(size)) {
  const pieces = jsonPieces(message);
  let jsonLength = 0;
  // Every second piece is a verbatim string: as many bytes as characters.
  pieces.forEach((piece, i) => {
    jsonLength += i % 2 === 1 ? piece.length : Buffer.byteLength(piece, 'utf8');
  });
  if (jsonLength === 0 || jsonLength > jsonLimit(message)) {
    throw new ProtocolError(`a ${message.kind} message of ${jsonLength} bytes exceeds its limit`);
  }
  if (binary.length > MAX_FRAME_BINARY) throw new ProtocolError('binary payload too large');
  if (binary.length > 0 && !(message.kind === 'reply' && isSuccess(message.result))) {
    throw new ProtocolError('binary bytes may only travel beside a successful reply');
  }
  const frame = allocate(HEADER_SIZE + jsonLength + binary.length);
  frame.writeUInt32LE(jsonLength, 0);
  frame.writeUInt32LE(binary.length, 4);
  let at = HEADER_SIZE;
  pieces.forEach((piece, i) => {
    at += frame.write(piece, at, i % 2 === 1 ? 'latin1' : 'utf8');
  });
  if (binary.length > 0) binary.copy(frame, HEADER_SIZE + jsonLength);
  return frame;
}

function checkIdentifier(value, what) {
  if (typeof value !== 'string' || !IDENTIFIER.test(value)) throw new ProtocolError(`invalid ${what}`);
}

// The messages the application may send here; anything else breaks the protocol.
function checkIncoming(message, binaryLength) {
  if (message === null || typeof message !== 'object' || Array.isArray(message)) {
    throw new ProtocolError('a message must be an object');
  }
  if (message.version !== 1) throw new ProtocolError('unsupported protocol version');
  switch (message.kind) {
    case 'invoke':
      checkIdentifier(message.id, 'invoke id');
      checkIdentifier(message.channel, 'invoke channel');
      if (!Array.isArray(message.args)) throw new ProtocolError('invoke args must be an array');
      break;
    case 'event':
      checkIdentifier(message.channel, 'event channel');
      if (!Array.isArray(message.args)) throw new ProtocolError('event args must be an array');
      break;
    case 'host-reply':
      checkIdentifier(message.id, 'host-reply id');
      if (message.result === null || typeof message.result !== 'object') {
        throw new ProtocolError('host-reply without a result');
      }
      break;
    case 'cancel':
      checkIdentifier(message.id, 'cancel id');
      break;
    case 'project-link':
      if (typeof message.url !== 'string' || message.url.length === 0) throw new ProtocolError('invalid link');
      break;
    default:
      throw new ProtocolError(`the application may not send a ${String(message.kind)} message`);
  }
  if (binaryLength > 0 && !(message.kind === 'host-reply' && isSuccess(message.result))) {
    throw new ProtocolError('binary bytes beside a message that may not carry them');
  }
}

// Strict UTF-8: ill-formed bytes throw instead of becoming U+FFFD.
const UTF8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

// Collects incoming bytes and cuts them into frames. Lengths are checked as soon as a header is
// complete, before waiting for its body. A chunk is read in place where it holds whole frames;
// partial frames are kept as a list of chunks and joined once the frame is complete.
export class FrameReader {
  #chunks = [];
  #size = 0;
  #header = null;

  push(chunk) {
    this.#chunks.push(chunk);
    this.#size += chunk.length;
    const frames = [];
    for (;;) {
      if (this.#header === null) {
        if (this.#size < HEADER_SIZE) break;
        const head = this.#joined();
        const jsonLength = head.readUInt32LE(0);
        const binaryLength = head.readUInt32LE(4);
        if (jsonLength === 0 || jsonLength > MAX_FRAME_JSON || binaryLength > MAX_FRAME_BINARY) {
          throw new ProtocolError('invalid frame length');
        }
        this.#header = { jsonLength, binaryLength };
      }
      const { jsonLength, binaryLength } = this.#header;
      const end = HEADER_SIZE + jsonLength + binaryLength;
      if (this.#size < end) break;
      this.#header = null;
      const whole = this.#joined();
      const json = whole.subarray(HEADER_SIZE, HEADER_SIZE + jsonLength);
      // One pass that checks the UTF-8 and makes the text (a leading BOM is kept, so that
      // JSON.parse refuses it as it would any other byte before the value).
      let text;
      try {
        text = UTF8.decode(json);
      } catch {
        throw new ProtocolError('invalid JSON message');
      }
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        throw new ProtocolError('invalid JSON message');
      }
      checkIncoming(message, binaryLength);
      if (jsonLength > jsonLimit(message)) throw new ProtocolError('message exceeds its JSON size limit');
      const binary = binaryLength > 0 ? whole.subarray(HEADER_SIZE + jsonLength, end) : NO_BYTES;
      frames.push({ message, binary });
      this.#drop(end);
    }
    return frames;
  }

  // Everything received and not yet taken, as one buffer (joined only when it is in pieces).
  #joined() {
    if (this.#chunks.length > 1) this.#chunks = [Buffer.concat(this.#chunks, this.#size)];
    return this.#chunks[0];
  }

  #drop(count) {
    const rest = this.#size - count;
    this.#chunks = rest > 0 ? [this.#chunks[0].subarray(count)] : [];
    this.#size = rest;
  }
}

// Keeps at most `max` UTF-8 bytes, cutting between characters.
function clip(text, max) {
  if (Buffer.byteLength(text, 'utf8') <= max) return text;
  let out = '';
  let size = 0;
  for (const ch of text) {
    const n = Buffer.byteLength(ch, 'utf8');
    if (size + n > max) break;
    out += ch;
    size += n;
  }
  return out;
}

// A failed result whose sentence passes the application's rules: 1 to 4096 bytes, no NUL.
function failure(error, extra = {}) {
  let text = clip(String(error ?? '').toWellFormed().replaceAll('\0', ''), ERROR_MAX);
  if (text.length === 0) text = 'The local Desktop service could not complete the request.';
  return { ok: false, error: text, ...extra };
}

const NOT_OFFERED = 'The local Desktop service does not offer this operation.';
const CANCELLED = 'The Desktop request was cancelled.';
const UNSENDABLE = 'The Desktop result could not be sent.';
const DUPLICATE = 'The Desktop request id is already in use.';

// Handlers by channel: async (args, context) => value. A thrown error becomes a failed result.
export function defaultHandlers() {
  return new Map([
    // Incidents of the service itself; none are kept, so the list is empty.
    ['desktop:diagnostics:list', async () => []],
  ]);
}

export function startService({
  input = process.stdin,
  output = process.stdout,
  handlers = defaultHandlers(),
  argv = process.argv.slice(2),
  exit = (code) => process.exit(code),
} = {}) {
  const reader = new FrameReader();
  const inFlight = new Set(); // ids of invokes not answered yet
  const hostCalls = new Map(); // host-call id -> { resolve, reject }
  let hostCallCounter = 0;
  const state = {
    profileDir: argv[0] ?? null,
    resourceDir: argv[1] ?? null,
    fixtureArguments: argv.length >= 7 ? argv.slice(2, 7) : null,
    reviewDocument: null,
    projectLink: null, // the latest application link handed on
  };

  // Frame buffers are reused only on the process's own output, whose write is done once the bytes
  // have left the process; another stream (a pass-through, say) may still hold them after that.
  const buffers = output === process.stdout ? new FrameBuffers() : null;
  const allocate = buffers === null ? undefined : (size) => buffers.take(size);
  function write(frame) {
    if (buffers === null) output.write(frame);
    else output.write(frame, () => buffers.give(frame));
  }

  function send(message, binary) {
    write(encodeFrame(message, binary, allocate));
  }

  function reply(id, result) {
    let frame;
    try {
      frame = encodeFrame({ kind: 'reply', version: 1, id, result }, NO_BYTES, allocate);
    } catch {
      // Too large, or not representable as JSON: the call is still answered once.
      frame = encodeFrame({ kind: 'reply', version: 1, id, result: failure(UNSENDABLE) }, NO_BYTES, allocate);
    }
    write(frame);
  }

  const context = {
    state,
    sendEvent(channel, args = []) {
      send({ kind: 'event', version: 1, channel, args });
    },
    // Asks the application for a native operation; settles with the host-reply of the same id,
    // whatever order the replies come back in.
    hostCall(channel, args = []) {
      hostCallCounter += 1;
      const id = `host-call-${hostCallCounter}`;
      return new Promise((resolve, reject) => {
        hostCalls.set(id, { resolve, reject });
        try {
          send({ kind: 'host-call', version: 1, id, channel, args });
        } catch (error) {
          hostCalls.delete(id);
          reject(error);
        }
      });
    },
  };

  function answer(id, result) {
    if (!inFlight.delete(id)) return; // already answered (cancelled)
    reply(id, result);
  }

  function onInvoke({ id, channel, args }) {
    // Ids are never reused by the application; should one be, the newcomer is refused at once
    // and the call already running keeps the id.
    if (inFlight.has(id)) {
      reply(id, failure(DUPLICATE, { code: 'operation-rejected' }));
      return;
    }
    inFlight.add(id);
    const handler = handlers.get(channel);
    if (!handler) {
      answer(id, failure(NOT_OFFERED, { code: 'operation-rejected' }));
      return;
    }
    const succeed = (value) => answer(id, { ok: true, value: value === undefined ? null : value });
    const refuse = (error) => answer(id, failure(error instanceof Error ? error.message : error));
    // The handler starts at once; its result, or its promise's, is the answer.
    let outcome;
    try {
      outcome = handler(args, context);
    } catch (error) {
      refuse(error);
      return;
    }
    if (typeof outcome?.then === 'function') outcome.then(succeed, refuse);
    else succeed(outcome);
  }

  function onCancel({ id }) {
    // The application has stopped waiting; the call is answered now and its late result dropped.
    answer(
      id,
      failure(CANCELLED, {
        code: 'operation-rejected',
        problem: { code: 'cancelled', retryable: true, details: '', kind: 'cancelled' },
      }),
    );
  }

  function onHostReply({ id, result }) {
    const call = hostCalls.get(id);
    if (!call) return;
    hostCalls.delete(id);
    if (result.ok === true) call.resolve(result.value);
    else call.reject(new Error(result.error));
  }

  function onEvent({ channel }) {
    // A new shell page has started loading: whatever document it reviewed is gone.
    if (channel === 'host:review-document-replaced') state.reviewDocument = null;
  }

  function onFrame({ message }) {
    switch (message.kind) {
      case 'invoke':
        onInvoke(message);
        break;
      case 'cancel':
        onCancel(message);
        break;
      case 'host-reply':
        onHostReply(message);
        break;
      case 'event':
        onEvent(message);
        break;
      case 'project-link':
        state.projectLink = message.url;
        break;
      default:
        break;
    }
  }

  input.on('data', (chunk) => {
    let frames;
    try {
      frames = reader.push(chunk);
    } catch (error) {
      process.stderr.write(`local Desktop service: ${error.message}\n`);
      exit(1);
      return;
    }
    for (const frame of frames) onFrame(frame);
  });
  input.on('end', () => exit(0));
  input.on('error', () => exit(1));
  // The application has gone: nobody is left to answer.
  output.on('error', () => exit(1));
  return context;
}

function isEntryPoint() {
  if (!process.argv[1]) return false;
  try {
    return realpathSync(process.argv[1]) === fileURLToPath(import.meta.url);
  } catch {
    return false;
  }
}

if (isEntryPoint()) {
  // Standard output is the protocol's: stray console output goes to standard error instead.
  console.log = console.error;
  console.info = console.error;
  console.debug = console.error;
  startService();
}
