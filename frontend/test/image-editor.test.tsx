// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ImageEditor, mountImageEditor, type ImageEditorProps } from '../src/image-editor/ImageEditor';
import { openImageEditor } from '../src/image-editor/open';
import { EDITOR_STYLE_FAILED } from '../src/shell/editor-mount';
import { DEFAULT_BREAKPOINTS, type ImagePresentation } from '../src/image-editor/framing';

// React reports updates outside act() only where this flag is set.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(cleanup);

// jsdom has no pointer events; a mouse event with a pointer id carries everything the dialog reads.
if (typeof window.PointerEvent === 'undefined') {
  window.PointerEvent = class extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  } as typeof PointerEvent;
}

function setup(overrides: Partial<ImageEditorProps> = {}) {
  const onApply = vi.fn<(draft: ImagePresentation) => void>();
  const onClose = vi.fn();
  const props: ImageEditorProps = { value: undefined, size: { width: 1600, height: 900 }, ratios: {}, breakpoints: DEFAULT_BREAKPOINTS, source: 'data:image/png;base64,AA', responsiveFrame: false, onApply, onClose, ...overrides };
  render(<ImageEditor {...props} />);
  return { onApply, onClose };
}

const apply = () => screen.getByRole('button', { name: 'Apply' }) as HTMLButtonElement;
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const choose = (name: string) => fireEvent.click(screen.getByRole('radio', { name }));
const manualRect = (x: number, y: number, width: number, height: number): ImagePresentation => ({ version: 1, base: { focal: { x: 0.5, y: 0.5 }, crop: { mode: 'manual', rect: { x, y, width, height } } } });

describe('opening the image editor', () => {
  const sheetLinks = (doc: Document) => [...doc.head.querySelectorAll('link[rel="stylesheet"]')];

  it('loads the dialog and its stylesheet into the container, empties it again on Cancel and links the sheet only once', async () => {
    const container = document.createElement('div');
    document.body.append(container);
    const onClose = vi.fn();
    const props: ImageEditorProps = { value: undefined, size: { width: 1000, height: 500 }, ratios: {}, breakpoints: DEFAULT_BREAKPOINTS, source: 'data:image/png;base64,AA', responsiveFrame: false, onApply: vi.fn(), onClose };
    const opening = openImageEditor(container, props);
    expect(sheetLinks(document).map((link) => link.getAttribute('href'))).toEqual(['/assets/image-editor.css']);
    // Until its styles are in, the dialog stays out of the page rather than showing without them.
    await import('../src/image-editor/ImageEditor');
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(container.childElementCount).toBe(0);
    sheetLinks(document)[0]!.dispatchEvent(new Event('load'));
    await act(() => opening);
    const dialog = await screen.findByRole('dialog', { name: 'Edit image' });
    expect(dialog.textContent).toContain('Default composition');
    expect(dialog.textContent).toContain('Page result · Base');
    expect(dialog.textContent).toContain('Full image · 1000 × 500 px');
    expect(dialog.textContent).toContain('The focal point only affects cropped shapes. Output is capped at this source size.');
    expect(dialog.textContent).toContain('This saved preview is the best available source. Replace it to restore higher resolution.');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    expect(onClose).toHaveBeenCalledOnce();
    expect(container.childElementCount).toBe(0);

    await act(() => openImageEditor(container, props));
    expect(screen.getByRole('dialog', { name: 'Edit image' })).toBeTruthy();
    expect(sheetLinks(document)).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    container.remove();
  });

  it('a stylesheet that fails to load fails the open, and the next open asks for it again', async () => {
    const doc = document.implementation.createHTMLDocument();
    const container = doc.createElement('div');
    doc.body.append(container);
    const props: ImageEditorProps = { value: undefined, size: { width: 10, height: 10 }, ratios: {}, breakpoints: DEFAULT_BREAKPOINTS, source: 'data:image/png;base64,AA', responsiveFrame: false, onApply: vi.fn(), onClose: vi.fn() };
    const failing = openImageEditor(container, props);
    const [failed] = sheetLinks(doc);
    failed!.dispatchEvent(new Event('error'));
    await expect(failing).rejects.toThrow(EDITOR_STYLE_FAILED);
    expect(container.childElementCount).toBe(0);
    const retry = openImageEditor(container, props);
    const again = sheetLinks(doc).at(-1)!;
    expect(again).not.toBe(failed);
    expect(again.getAttribute('href')).toBe('/assets/image-editor.css');
    again.dispatchEvent(new Event('error'));
    await expect(retry).rejects.toThrow(EDITOR_STYLE_FAILED);
    expect(container.childElementCount).toBe(0);
  });

  it('shows the responsive frame wording and the three focal point examples', () => {
    setup({ responsiveFrame: true });
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Crop result · Base');
    expect(dialog.textContent).toContain('Check the responsive fit in Play. The focal point only affects cropped shapes. Larger frames may look soft.');
    const examples = screen.getByRole('region', { name: 'Focal point examples' });
    expect([...examples.querySelectorAll('figcaption')].map((caption) => caption.textContent)).toEqual(['Wide · 16:9', 'Square · 1:1', 'Portrait · 3:4']);
  });
});

describe('breakpoints', () => {
  it('an edit under an inherited breakpoint creates its override, and Remove override takes it away', () => {
    const { onApply } = setup({ ratios: { md: 2 } });
    choose('md');
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Inherited from the preceding breakpoint. Editing creates an override. · Frame ratio 2.00:1');
    expect(dialog.textContent).toContain('Page result · md');
    expect(screen.queryByRole('button', { name: 'Remove override' })).toBeNull();
    fireEvent.change(field('X'), { target: { value: '20' } });
    expect(dialog.textContent).toContain('md override · Frame ratio 2.00:1');
    // The base is untouched; only the breakpoint's own setting moved.
    choose('Base');
    expect(field('X').value).toBe('50');
    choose('md');
    expect(field('X').value).toBe('20');
    fireEvent.click(screen.getByRole('button', { name: 'Remove override' }));
    expect(field('X').value).toBe('50');
    fireEvent.click(apply());
    expect(onApply).toHaveBeenCalledWith({ version: 1, base: { focal: { x: 0.5, y: 0.5 }, crop: { mode: 'auto' } } });
  });

  it('each breakpoint is offered with the icon of its width band', () => {
    const widths = [320, 768, 1024, 1280, 1536];
    setup({ breakpoints: widths.map((minWidth, i) => ({ key: `b${i}`, minWidth, media: `(min-width: ${minWidth}px)` })) });
    const bands = widths.map((_, i) => screen.getByRole('radio', { name: `b${i}` }).querySelector('svg')?.getAttribute('data-band'));
    expect(bands).toEqual(['0', '1', '2', '3', '4']);
  });

  it('the focal point follows the primary button over the image, clamped to the image', () => {
    const { onApply } = setup();
    const area = screen.getByTestId('focal-area');
    area.getBoundingClientRect = () => ({ left: 100, top: 50, width: 200, height: 100, right: 300, bottom: 150, x: 100, y: 50, toJSON: () => ({}) });
    fireEvent.pointerDown(area, { button: 0, buttons: 1, clientX: 150, clientY: 75 });
    expect([field('X').value, field('Y').value]).toEqual(['25', '25']);
    fireEvent.pointerMove(area, { buttons: 1, clientX: 400, clientY: 0 });
    expect([field('X').value, field('Y').value]).toEqual(['100', '0']);
    fireEvent.pointerMove(area, { buttons: 0, clientX: 200, clientY: 100 });
    fireEvent.pointerDown(area, { button: 2, buttons: 2, clientX: 200, clientY: 100 });
    fireEvent.click(apply());
    expect(onApply.mock.calls[0]![0].base.focal).toEqual({ x: 1, y: 0 });
  });
});

describe('cropping', () => {
  it('the crop tool makes an automatic crop manual, and a preset locks its ratio in the fields', () => {
    const { onApply } = setup();
    expect(screen.queryByRole('radiogroup', { name: 'Crop ratio' })).toBeNull();
    choose('Crop');
    expect(screen.getByRole('dialog').textContent).not.toContain('Fixed crop');
    choose('16:9');
    expect([field('Width').value, field('Height').value]).toEqual(['100.0', '100.0']);
    fireEvent.change(field('Width'), { target: { value: '120' } });
    expect(field('Width').value).toBe('100.0');
    fireEvent.change(field('Width'), { target: { value: '50' } });
    expect([field('Width').value, field('Height').value]).toEqual(['50.0', '50.0']);
    fireEvent.change(field('X'), { target: { value: '60' } });
    expect(field('X').value).toBe('0.0');
    fireEvent.change(field('X'), { target: { value: '25' } });
    choose('Focal point');
    expect(screen.getByRole('dialog').textContent).toContain('Fixed crop · 800 × 450 px');
    expect(screen.getByRole('dialog').textContent).toContain('Reset crop to reframe around the focal point.');
    fireEvent.click(apply());
    const crop = onApply.mock.calls[0]![0].base.crop;
    expect(crop.mode).toBe('manual');
    if (crop.mode === 'manual') for (const [side, value] of Object.entries({ x: 0.25, y: 0, width: 0.5, height: 0.5 })) expect(crop.rect[side as 'x']).toBeCloseTo(value, 12);
  });

  it('a frame ratio hides the presets; Reset crop makes the crop automatic again', () => {
    const { onApply } = setup({ ratios: { base: 1 } });
    choose('Crop');
    expect(screen.queryByRole('radiogroup', { name: 'Crop ratio' })).toBeNull();
    expect([field('X').value, field('Width').value, field('Height').value]).toEqual(['21.9', '56.3', '100.0']);
    fireEvent.click(screen.getByRole('button', { name: 'Reset crop' }));
    fireEvent.click(apply());
    expect(onApply).toHaveBeenCalledWith({ version: 1, base: { focal: { x: 0.5, y: 0.5 }, crop: { mode: 'auto' } } });
  });

  it('a crop that no longer has the frame ratio is reported and blocks Apply until it is reset', () => {
    setup({ value: manualRect(0, 0, 0.4, 0.3), size: { width: 1000, height: 1000 }, ratios: { base: 1.5 } });
    expect(screen.getByRole('alert').textContent).toBe('The frame ratio changed. Adjust or reset this crop.');
    expect(apply().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Reset crop' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(apply().disabled).toBe(false);
  });

  it('the same crop under a frame ratio it still has is accepted', () => {
    setup({ value: manualRect(0, 0, 0.4, 0.3), size: { width: 1000, height: 1000 }, ratios: { base: 1.333 } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(apply().disabled).toBe(false);
  });
});

describe('the original check and Apply', () => {
  function deferred() {
    let settle!: { resolve: () => void; reject: (reason: unknown) => void };
    const promise = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
    return { promise, ...settle };
  }

  it('Apply waits for the original to be confirmed', async () => {
    const check = deferred();
    setup({ verifyOriginal: () => check.promise });
    expect(screen.getByText('Checking original…')).toBeTruthy();
    expect(apply().disabled).toBe(true);
    await act(async () => check.resolve());
    expect(screen.queryByText('Checking original…')).toBeNull();
    expect(apply().disabled).toBe(false);
  });

  it.each([
    ['its message', new Error('The original was moved.'), 'The original was moved.'],
    ['the fallback', 'no reason', 'The original is unavailable.'],
  ])('a failed check shows %s and keeps Apply disabled', async (_name, reason, message) => {
    const check = deferred();
    setup({ verifyOriginal: () => check.promise });
    await act(async () => check.reject(reason));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(message));
    expect(apply().disabled).toBe(true);
  });

  it.each([
    ['its message', new Error('Stale node.'), 'Stale node.'],
    ['the fallback', new Error(''), 'This image changed. Reopen the editor.'],
  ])('an Apply the caller refuses shows %s and stays open', (_name, reason, message) => {
    const { onApply, onClose } = setup();
    onApply.mockImplementation(() => {
      throw reason;
    });
    fireEvent.click(apply());
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('Apply hands over the draft and closes, giving focus back', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    const { onApply, onClose } = setup({ restoreFocus: opener });
    fireEvent.click(apply());
    expect(onApply).toHaveBeenCalledOnce();
    expect(onClose).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  // Mounted as the shell page mounts it: a throw while rendering would empty the container.
  it.each([
    ['a value of another version', { value: { version: 2 } as unknown as ImagePresentation }, 'Invalid image presentation. Use a supported version and an in-bounds crop.'],
    ['a size without width', { size: { width: 0, height: 900 } }, 'Invalid image presentation or frame dimensions.'],
  ])('%s is shown in the dialog, which stays, with Apply off even after an edit', async (_name, overrides, message) => {
    const container = document.createElement('div');
    document.body.append(container);
    const onApply = vi.fn();
    const props: ImageEditorProps = { value: undefined, size: { width: 1600, height: 900 }, ratios: {}, breakpoints: DEFAULT_BREAKPOINTS, source: 'data:image/png;base64,AA', responsiveFrame: false, onApply, onClose: vi.fn(), ...overrides };
    await act(async () => mountImageEditor(container, props));
    expect(screen.getByRole('dialog', { name: 'Edit image' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe(message);
    fireEvent.click(screen.getByRole('button', { name: 'Reset focal point' }));
    expect(apply().disabled).toBe(true);
    fireEvent.click(apply());
    expect(onApply).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    container.remove();
  });

  it.each([
    ['the close control', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel image editing' }))],
    ['Escape', () => fireEvent.keyDown(field('X'), { key: 'Escape' })],
  ])('%s closes without applying', (_name, act) => {
    const { onApply, onClose } = setup();
    fireEvent.change(field('X'), { target: { value: '10' } });
    act();
    expect(onClose).toHaveBeenCalledOnce();
    expect(onApply).not.toHaveBeenCalled();
  });
});
