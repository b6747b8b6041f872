// The channels of element selection in the preview, and the bounds that hide its preview.
export const EDITOR_CHANNELS = Object.freeze({
  state: 'editor:state',
  bounds: 'editor:bounds',
  clientSiteBounds: 'editor:client-site-bounds',
  pick: 'editor:pick',
  cancel: 'editor:cancel',
  approve: 'editor:approve',
  draft: 'editor:draft',
  cancelDraft: 'editor:cancel-draft',
  changed: 'editor:changed',
  selectionAction: 'editor:selection-action',
  captureRecognition: 'editor:capture-recognition',
});

export const HIDDEN_PREVIEW_BOUNDS = Object.freeze({ x: 0, y: 0, width: 0, height: 0 });
