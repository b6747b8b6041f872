// The local Desktop service as shipped, with one channel more: "desktop:state" ["backup", size]
// saves a backup of that many bytes through the native save host-calls, one at a time as the
// service sends them (choose, the appends, finish, cancel), and answers the milliseconds from the
// choice to the finish.
import { defaultHandlers, startService } from '../service/main.mjs';

const CHUNK = 180_224;
const save = (service, step) => service.hostCall('native:save-plotweave-backup', [step]);

// The same bytes the benchmark writes for its plain write: byte i is (i * 7) mod 251.
function backupBytes(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7) % 251;
  return bytes;
}

const handlers = defaultHandlers();
handlers.set('desktop:state', async ([operation, size], service) => {
  if (operation !== 'backup') throw new Error(`unknown operation ${operation}`);
  const bytes = backupBytes(size);
  // The chunks are encoded before the clock starts: the page sends them ready-made.
  const chunks = [];
  for (let offset = 0; offset < size; offset += CHUNK) chunks.push([offset, bytes.subarray(offset, offset + CHUNK).toString('base64url')]);
  const token = await save(service, { kind: 'choose', name: 'plotweave-bench-backup.json', size });
  if (typeof token !== 'string') throw new Error('no destination');
  const started = performance.now();
  for (const [offset, base64url] of chunks) await save(service, { kind: 'append', id: token, offset, base64url });
  const finished = await save(service, { kind: 'finish', id: token });
  const elapsed = performance.now() - started;
  await save(service, { kind: 'cancel', id: token });
  return { finished, milliseconds: elapsed, appends: chunks.length };
});
startService({ handlers });
