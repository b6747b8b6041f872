// The complete backup of a board: one compact JSON file with the saved local board, the working
// snapshot and, when pictures have originals, the originals' bytes. Originals are keyed by their
// digest in Maps and written with Object.fromEntries, never by assignment into a plain object.
import { utf8Length } from '../checks/value';
import { encodeBase64 } from '../transport/base64';
import { draftHasPresentation, parseLocalBoard, type BoardRevision, type BoardSnapshot, type LocalBoardStore, type StoredBoardSnapshot } from './draft';
import { isOriginalImage, isPlainObject, member, type OriginalImage } from './values';

export const BACKUP_V1 = 'quillmere.plotweave-backup/v1';
export const BACKUP_V2 = 'quillmere.plotweave-backup/v2';

export const INVALID_ORIGINAL = 'Invalid backup original.';
export const CONFLICTING_ORIGINAL = 'The same original has conflicting metadata.';
export const TOO_MANY_ORIGINALS = 'Complete backups support up to 32 MiB of originals. Export a smaller board.';
export const BACKUP_TOO_LARGE = 'This complete backup exceeds 48 MiB. Export a smaller board.';
export const NO_ORIGINALS_READER = 'This host cannot export the original files. Preserve the board in its original host.';
export const LOAD_BOARD_FIRST = 'Load a board before exporting it.';

/** The largest complete backup, as UTF-8 bytes of its JSON (48 MiB). */
export const BACKUP_LIMIT = 50_331_648;
const MAX_ORIGINALS = 32;
const MAX_ORIGINAL_BYTES = 33_554_432;
// What one Base64 member of `originals` adds besides its encoded bytes: its digest, quotes, colon, comma.
const ORIGINAL_OVERHEAD = 70;
const NAME_LENGTH = 80;

export interface BoardBackup {
  schema: typeof BACKUP_V1 | typeof BACKUP_V2;
  exportedAt: string;
  stored: LocalBoardStore;
  draft: BoardSnapshot;
  originals?: Record<string, string>;
}

/** How the host hands over the bytes of one original picture. */
export interface OriginalsReader {
  read(original: OriginalImage): Promise<Uint8Array> | Uint8Array;
}

/** The originals of the saved and working snapshots, one per digest. */
export function collectBackupOriginals(backup: Pick<BoardBackup, 'stored' | 'draft'>): OriginalImage[] {
  const found = new Map<string, OriginalImage>();
  const snapshots = [backup.stored.snapshot, backup.draft].filter((snapshot) => snapshot !== undefined);
  for (const snapshot of snapshots) {
    const assets = member(snapshot, 'sketchAssets');
    if (!isPlainObject(assets)) continue;
    for (const entry of Object.values(assets)) {
      if (!isPlainObject(entry) || !Object.hasOwn(entry, 'original')) continue;
      const original = entry.original;
      if (!isOriginalImage(original)) throw new Error(INVALID_ORIGINAL);
      const earlier = found.get(original.sha256);
      if (!earlier) found.set(original.sha256, original);
      else if (!(Object.keys(earlier) as (keyof OriginalImage)[]).every((key) => earlier[key] === original[key])) throw new Error(CONFLICTING_ORIGINAL);
    }
  }
  const originals = [...found.values()];
  const bytes = originals.reduce((sum, original) => sum + original.byteLength, 0);
  if (originals.length > MAX_ORIGINALS || bytes > MAX_ORIGINAL_BYTES) throw new Error(TOO_MANY_ORIGINALS);
  return originals;
}

function jsonBytes(value: unknown): number {
  return utf8Length(JSON.stringify(value));
}

/** The backup to write: v1 as given, or v2 with the originals' bytes; throws one of the export messages. */
export async function buildCompleteBackup(backup: BoardBackup, reader?: OriginalsReader): Promise<BoardBackup> {
  const originals = collectBackupOriginals(backup);
  const { originals: _none, ...plain } = backup;
  const estimate = originals.reduce((sum, original) => sum + 4 * Math.ceil(original.byteLength / 3) + ORIGINAL_OVERHEAD, jsonBytes(plain));
  if (estimate > BACKUP_LIMIT) throw new Error(BACKUP_TOO_LARGE);
  const v2 = (encoded: Record<string, string>): BoardBackup => ({ schema: BACKUP_V2, exportedAt: backup.exportedAt, stored: backup.stored, draft: backup.draft, originals: encoded });
  if (originals.length === 0) {
    const presentation = draftHasPresentation(backup.stored.snapshot.document) || (backup.draft !== undefined && draftHasPresentation(backup.draft.document));
    return presentation ? v2({}) : backup;
  }
  if (!reader) throw new Error(NO_ORIGINALS_READER);
  const encoded: [string, string][] = [];
  for (const original of originals) encoded.push([original.sha256, encodeBase64(await reader.read(original))]);
  const complete = v2(Object.fromEntries(encoded));
  if (jsonBytes(complete) > BACKUP_LIMIT) throw new Error(BACKUP_TOO_LARGE);
  return complete;
}

/** "plotweave-" + the title with every code unit but ASCII letters, digits, "_" and "-" made "-", cut to 80, + "-backup.json". */
export function backupFileName(title: string): string {
  return `plotweave-${title.replace(/[^A-Za-z0-9_-]/g, '-').slice(0, NAME_LENGTH)}-backup.json`;
}

/** Offers the backup as a JSON download; the object URL is given back 10 seconds later. */
export function downloadBackup(backup: BoardBackup, page: Document = document): void {
  const url = URL.createObjectURL(new Blob([JSON.stringify(backup)], { type: 'application/json' }));
  const link = page.createElement('a');
  link.href = url;
  link.download = backupFileName(backup.stored.snapshot.document.title);
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/** The board the editor has loaded: the host's saved snapshot and history, and the working copy. */
export interface LoadedBoard {
  snapshot: StoredBoardSnapshot;
  history: readonly BoardRevision[];
  draft: BoardSnapshot;
}

/**
 * The complete backup of the loaded board. The saved part is read back as the local board store
 * would read it, so an export never carries a store the page could not load again.
 */
export async function exportBoardBackup(board: LoadedBoard | undefined, reader?: OriginalsReader, now: Date = new Date()): Promise<BoardBackup> {
  if (!board) throw new Error(LOAD_BOARD_FIRST);
  const { snapshot } = board;
  const revisions = board.history.filter((entry) => entry.revision <= snapshot.revision);
  if (!revisions.some((entry) => entry.revision === snapshot.revision)) {
    revisions.push({ revision: snapshot.revision, savedAt: snapshot.savedAt, label: 'Saved snapshot', document: snapshot.document });
  }
  const stored: LocalBoardStore = { snapshot, revisions };
  parseLocalBoard(JSON.stringify(stored));
  return buildCompleteBackup({ schema: BACKUP_V1, exportedAt: now.toISOString(), stored, draft: board.draft }, reader);
}
