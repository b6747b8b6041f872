// The editor bundle's use of the bridge: what the editor's screens mount and call.
export * from './types';
export * from './checks';
export * from './geometry';
export * from './packing';
export * from './commands';
export * from './queue';
export * from './events';
export * from './diagnostics';
export * from './direct-calls';
export * from './frame';
export * from './stage-driver';
export * from './session';
export * from './placement';
export * from './preview-bounds';
export * from './layout';
