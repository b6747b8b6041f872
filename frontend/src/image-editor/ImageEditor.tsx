// The "Edit image" dialog: the focal point and crop of one image, per breakpoint, with what the
// page will show. It edits a private copy and hands it over only on Apply. The shell page loads
// this module (and React with it) only when the dialog opens.
import { useEffect, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import ReactCrop, { type PercentCrop } from 'react-image-crop';
import { INVALID_PRESENTATION } from '../checks/image';
import {
  cropRectangle,
  pixelRectangle,
  previewStyle,
  readPresentation,
  resolveCropSetting,
  type CropSetting,
  type ImageBreakpoint,
  type ImagePresentation,
  type PixelRect,
  type SourceSize,
  type UnitRect,
} from './framing';

export interface ImageEditorProps {
  value: ImagePresentation | null | undefined;
  size: SourceSize;
  /** Frame ratio by scope key ("base" included); a scope may have none. */
  ratios: Readonly<Record<string, number>>;
  breakpoints: readonly ImageBreakpoint[];
  source: string;
  verifyOriginal?: () => Promise<unknown>;
  responsiveFrame: boolean;
  onApply: (draft: ImagePresentation) => void;
  onClose: () => void;
  restoreFocus?: HTMLElement | null;
}

type Tool = 'focal' | 'crop';
type Original = { state: 'checking' } | { state: 'confirmed' } | { state: 'failed'; message: string } | { state: 'unchecked' };

const PRESETS: ReadonlyArray<readonly [string, number | undefined]> = [
  ['Free', undefined],
  ['1:1', 1],
  ['4:3', 4 / 3],
  ['16:9', 16 / 9],
  ['3:4', 3 / 4],
  ['2:3', 2 / 3],
];
const EXAMPLES: ReadonlyArray<readonly [string, number]> = [
  ['Wide · 16:9', 16 / 9],
  ['Square · 1:1', 1],
  ['Portrait · 3:4', 3 / 4],
];
// Minimum widths that start the next, larger device icon.
const ICON_BANDS = [768, 1024, 1280, 1536];
const ICON_WIDTHS = [6, 9, 12, 14, 16];
const WHOLE: UnitRect = { x: 0, y: 0, width: 1, height: 1 };
// How close to a whole side a crop may come and still count as the full image.
const FULL_TOLERANCE = 0.000001;

const CROP_NO_LONGER_FITS = 'The crop no longer fits this frame.';
const ORIGINAL_UNAVAILABLE = 'The original is unavailable.';
const IMAGE_CHANGED = 'This image changed. Reopen the editor.';

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/**
 * The draft the dialog starts from. A value it cannot read is reported instead of thrown while
 * the dialog renders (which would take the whole dialog away); the default composition stands in
 * for it on screen, and Apply stays off, so the stand-in never replaces the value.
 */
function readValue(value: unknown): { draft: ImagePresentation; unreadable?: string } {
  try {
    return { draft: readPresentation(value) };
  } catch (failure) {
    return { draft: readPresentation(undefined), unreadable: messageOf(failure, INVALID_PRESENTATION) };
  }
}

/** The automatic crop of a focal point example, or nothing where the source size is unreadable. */
function example(focal: CropSetting['focal'], size: SourceSize, ratio: number): { rect: UnitRect; pixels: PixelRect } | undefined {
  try {
    const rect = cropRectangle({ focal, crop: { mode: 'auto' } }, size, ratio);
    return { rect, pixels: pixelRectangle(rect, size) };
  } catch {
    // The crop of the picture itself reports the unreadable size.
    return undefined;
  }
}

const clampUnit = (value: number): number => Math.max(0, Math.min(value, 1));

function ownOverride(draft: ImagePresentation, scope: string): CropSetting | undefined {
  if (scope === 'base' || !draft.overrides || !Object.hasOwn(draft.overrides, scope)) return undefined;
  return draft.overrides[scope];
}

function withSetting(draft: ImagePresentation, scope: string, setting: CropSetting): ImagePresentation {
  if (scope === 'base') return { ...draft, base: setting };
  // Built from entries so that no key can reach the object's prototype.
  return { ...draft, overrides: Object.fromEntries([...Object.entries(draft.overrides ?? {}).filter(([key]) => key !== scope), [scope, setting]]) };
}

function withoutOverride(draft: ImagePresentation, scope: string): ImagePresentation {
  const rest = Object.entries(draft.overrides ?? {}).filter(([key]) => key !== scope);
  const { overrides: _dropped, ...others } = draft;
  return rest.length ? { ...others, overrides: Object.fromEntries(rest) } : others;
}

function DeviceIcon({ minWidth }: { minWidth: number }) {
  const band = ICON_BANDS.filter((edge) => minWidth >= edge).length;
  const width = ICON_WIDTHS[band]!;
  return (
    <svg className="image-editor__device" data-band={band} width="18" height="14" viewBox="0 0 18 14" aria-hidden="true">
      <rect x={(18 - width) / 2} y="2" width={width} height="10" rx="1.5" fill="none" stroke="currentColor" />
    </svg>
  );
}

function Clipped({ source, rect, pixels }: { source: string; rect: UnitRect; pixels: PixelRect }) {
  const style = previewStyle(rect);
  return (
    <div className="image-editor__clip" style={{ aspectRatio: `${pixels.width} / ${pixels.height}` }}>
      <img src={source} alt="" draggable={false} style={{ width: `${style.width}%`, height: `${style.height}%`, left: `${style.left}%`, top: `${style.top}%` }} />
    </div>
  );
}

function Choice<T extends string>({ label, options, value, onChoose }: { label: string; options: ReadonlyArray<{ value: T; label: string; icon?: ReactNode }>; value: T; onChoose: (value: T) => void }) {
  return (
    <div role="radiogroup" aria-label={label} className="image-editor__choice">
      {options.map((option) => (
        <button key={option.value} type="button" role="radio" aria-checked={option.value === value} onClick={() => onChoose(option.value)}>
          {option.icon}
          {option.label}
        </button>
      ))}
    </div>
  );
}

export function ImageEditor(props: ImageEditorProps) {
  const { size, ratios, breakpoints, source, verifyOriginal, responsiveFrame } = props;
  const [initial] = useState(() => readValue(props.value));
  const [draft, setDraft] = useState<ImagePresentation>(initial.draft);
  const [scope, setScope] = useState('base');
  const [tool, setTool] = useState<Tool>('focal');
  const [preset, setPreset] = useState('Free');
  const [original, setOriginal] = useState<Original>(verifyOriginal ? { state: 'checking' } : { state: 'unchecked' });
  const [applyError, setApplyError] = useState<string>();

  useEffect(() => {
    if (!verifyOriginal) return;
    let live = true;
    verifyOriginal().then(
      () => live && setOriginal({ state: 'confirmed' }),
      (error: unknown) => live && setOriginal({ state: 'failed', message: messageOf(error, ORIGINAL_UNAVAILABLE) }),
    );
    return () => {
      live = false;
    };
  }, [verifyOriginal]);

  const own = ownOverride(draft, scope);
  const frameRatio = Object.hasOwn(ratios, scope) ? ratios[scope] : undefined;
  const presetRatio = PRESETS.find(([name]) => name === preset)?.[1];
  const ratio = frameRatio ?? presetRatio;

  let error: string | undefined;
  let setting: CropSetting;
  try {
    setting = resolveCropSetting(draft, breakpoints, scope === 'base' ? undefined : scope);
  } catch (failure) {
    error = messageOf(failure, CROP_NO_LONGER_FITS);
    setting = own ?? draft.base;
  }
  let rect: UnitRect | undefined;
  if (!error) {
    try {
      rect = cropRectangle(setting, size, frameRatio);
    } catch (failure) {
      error = messageOf(failure, CROP_NO_LONGER_FITS);
    }
  }
  rect ??= setting.crop.mode === 'manual' ? setting.crop.rect : WHOLE;
  let pixels: PixelRect | undefined;
  try {
    pixels = pixelRectangle(rect, size);
  } catch (failure) {
    error ??= messageOf(failure, CROP_NO_LONGER_FITS);
  }

  const manual = setting.crop.mode === 'manual';
  const full = rect.width >= 1 - FULL_TOLERANCE && rect.height >= 1 - FULL_TOLERANCE;
  const write = (next: CropSetting) => {
    setApplyError(undefined);
    setDraft(withSetting(draft, scope, next));
  };
  const writeRect = (next: UnitRect) => write({ focal: setting.focal, crop: { mode: 'manual', rect: next } });

  let hint = scope !== 'base' && !own ? 'Inherited from the preceding breakpoint. Editing creates an override.' : scope === 'base' ? 'Default composition' : `${scope} override`;
  if (frameRatio !== undefined) hint += ` · Frame ratio ${frameRatio.toFixed(2)}:1`;

  const chooseTool = (next: Tool) => {
    setTool(next);
    if (next === 'crop' && !manual) writeRect(rect);
  };
  const choosePreset = (name: string) => {
    setPreset(name);
    const presetValue = PRESETS.find(([option]) => option === name)?.[1];
    if (presetValue === undefined) return;
    try {
      writeRect(cropRectangle({ focal: setting.focal, crop: { mode: 'auto' } }, size, presetValue));
    } catch (failure) {
      setApplyError(messageOf(failure, CROP_NO_LONGER_FITS));
    }
  };

  const setFocalAt = (event: PointerEvent<HTMLElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return;
    write({ focal: { x: clampUnit((event.clientX - box.left) / box.width), y: clampUnit((event.clientY - box.top) / box.height) }, crop: setting.crop });
  };
  const setFocalField = (side: 'x' | 'y', text: string) => {
    const value = Number(text);
    if (text.trim() === '' || !Number.isFinite(value) || value < 0 || value > 100) return;
    write({ focal: { ...setting.focal, [side]: value / 100 }, crop: setting.crop });
  };
  const setCropField = (side: keyof UnitRect, text: string) => {
    const value = Number(text) / 100;
    if (text.trim() === '' || !Number.isFinite(value) || value < 0 || value > 1) return;
    const next = { ...rect, [side]: value };
    if (ratio !== undefined && side === 'width') next.height = (next.width * size.width) / ratio / size.height;
    if (ratio !== undefined && side === 'height') next.width = (next.height * size.height * ratio) / size.width;
    if (next.width > 0 && next.height > 0 && next.x + next.width <= 1 && next.y + next.height <= 1) writeRect(next);
  };
  const cropChanged = (_pixels: unknown, percent: PercentCrop) => {
    const x = clampUnit(percent.x / 100);
    const y = clampUnit(percent.y / 100);
    const width = Math.min(1 - x, percent.width / 100);
    const height = Math.min(1 - y, percent.height / 100);
    if (width > 0 && height > 0) writeRect({ x, y, width, height });
  };

  const close = () => {
    props.onClose();
    props.restoreFocus?.focus();
  };
  const apply = () => {
    try {
      props.onApply(draft);
    } catch (failure) {
      setApplyError(messageOf(failure, IMAGE_CHANGED));
      return;
    }
    close();
  };
  const keyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Escape' || (event.target instanceof Element && event.target.closest('[role="menu"]'))) return;
    event.preventDefault();
    close();
  };

  const cropResult = responsiveFrame && frameRatio === undefined;
  const scopeLabel = scope === 'base' ? 'Base' : scope;
  const tips = [cropResult ? 'Check the responsive fit in Play.' : undefined];
  if (tool === 'focal') tips.push(manual ? 'Reset crop to reframe around the focal point.' : full ? 'The focal point only affects cropped shapes.' : 'The crop follows the focal point within the image edges.');
  tips.push(responsiveFrame ? 'Larger frames may look soft.' : 'Output is capped at this source size.');
  const pixelSize = pixels ? `${pixels.width} × ${pixels.height} px` : '';
  const sizePrefix = tool === 'focal' && (manual || full) ? `${manual ? 'Fixed crop' : 'Full image'} · ` : '';

  const canApply = (original.state === 'confirmed' || original.state === 'unchecked') && !error && initial.unreadable === undefined;
  const percent = (value: number, digits: number) => (value * 100).toFixed(digits);

  return (
    <div className="image-editor" role="dialog" aria-modal="true" aria-labelledby="image-editor-title" onKeyDown={keyDown}>
      <header className="image-editor__header">
        <h2 id="image-editor-title">Edit image</h2>
        <button type="button" aria-label="Cancel image editing" onClick={close}>
          ×
        </button>
      </header>
      <Choice
        label="Scope"
        value={scope}
        onChoose={(next) => {
          setApplyError(undefined);
          setScope(next);
        }}
        options={[{ value: 'base', label: 'Base' }, ...breakpoints.map((breakpoint) => ({ value: breakpoint.key, label: breakpoint.key, icon: <DeviceIcon minWidth={breakpoint.minWidth} /> }))]}
      />
      <Choice
        label="Tool"
        value={tool}
        onChoose={chooseTool}
        options={[
          { value: 'focal', label: 'Focal point' },
          { value: 'crop', label: 'Crop' },
        ]}
      />
      {tool === 'crop' && frameRatio === undefined && <Choice label="Crop ratio" value={preset} onChoose={choosePreset} options={PRESETS.map(([name]) => ({ value: name, label: name }))} />}
      <p className="image-editor__hint">{hint}</p>
      <div className="image-editor__work">
        {tool === 'focal' ? (
          <div
            className="image-editor__focal"
            data-testid="focal-area"
            onPointerDown={(event) => {
              if (event.button !== 0) return;
              event.currentTarget.setPointerCapture?.(event.pointerId);
              setFocalAt(event);
            }}
            onPointerMove={(event) => {
              if (event.buttons & 1) setFocalAt(event);
            }}
          >
            <img src={source} alt="" draggable={false} />
            <span className="image-editor__marker" style={{ left: `${setting.focal.x * 100}%`, top: `${setting.focal.y * 100}%` }} />
          </div>
        ) : (
          <ReactCrop crop={{ unit: '%', x: rect.x * 100, y: rect.y * 100, width: rect.width * 100, height: rect.height * 100 }} aspect={ratio} keepSelection ruleOfThirds onChange={cropChanged}>
            <img src={source} alt="" draggable={false} />
          </ReactCrop>
        )}
        <div className="image-editor__fields">
          {tool === 'focal'
            ? (['x', 'y'] as const).map((side) => (
                <label key={side}>
                  {side.toUpperCase()}
                  <input type="number" min={0} max={100} step={1} value={Math.round(setting.focal[side] * 100)} onChange={(event) => setFocalField(side, event.target.value)} />
                </label>
              ))
            : (['x', 'y', 'width', 'height'] as const).map((side) => (
                <label key={side}>
                  {side === 'x' || side === 'y' ? side.toUpperCase() : side === 'width' ? 'Width' : 'Height'}
                  <input type="number" min={side === 'width' || side === 'height' ? 0.1 : 0} max={100} step={0.1} value={percent(rect[side], 1)} onChange={(event) => setCropField(side, event.target.value)} />
                </label>
              ))}
        </div>
      </div>
      <figure className="image-editor__result">
        <figcaption>{`${cropResult ? 'Crop result' : 'Page result'} · ${scopeLabel}`}</figcaption>
        {pixels && <Clipped source={source} rect={rect} pixels={pixels} />}
        <p>{sizePrefix + pixelSize}</p>
      </figure>
      <p className="image-editor__tip">{tips.filter(Boolean).join(' ')}</p>
      {tool === 'focal' && (
        <section className="image-editor__examples" aria-label="Focal point examples">
          <h3>Focal point examples</h3>
          {EXAMPLES.map(([caption, exampleRatio]) => {
            const shown = example(setting.focal, size, exampleRatio);
            return (
              <figure key={caption}>
                {shown && <Clipped source={source} rect={shown.rect} pixels={shown.pixels} />}
                <figcaption>{caption}</figcaption>
              </figure>
            );
          })}
        </section>
      )}
      {original.state === 'checking' && <p className="image-editor__status">Checking original…</p>}
      {original.state === 'unchecked' && <p className="image-editor__status">This saved preview is the best available source. Replace it to restore higher resolution.</p>}
      {[initial.unreadable, error, original.state === 'failed' ? original.message : undefined, applyError]
        .filter((message): message is string => message !== undefined)
        .map((message, index) => (
          <p key={index} role="alert" className="image-editor__error">
            {message}
          </p>
        ))}
      <footer className="image-editor__buttons">
        <button type="button" onClick={() => write({ focal: setting.focal, crop: { mode: 'auto' } })}>
          Reset crop
        </button>
        <button type="button" onClick={() => write({ focal: { x: 0.5, y: 0.5 }, crop: setting.crop })}>
          Reset focal point
        </button>
        {own && (
          <button type="button" onClick={() => setDraft(withoutOverride(draft, scope))}>
            Remove override
          </button>
        )}
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button type="button" disabled={!canApply} onClick={apply}>
          Apply
        </button>
      </footer>
    </div>
  );
}

/** Renders the dialog into `container`; it leaves the container empty again when it closes. */
export function mountImageEditor(container: Element, props: ImageEditorProps): void {
  const root = createRoot(container);
  const onClose = () => {
    // Unmounting from inside the dialog's own event is deferred until that event is done.
    queueMicrotask(() => root.unmount());
    props.onClose();
  };
  root.render(<ImageEditor {...props} onClose={onClose} />);
}
