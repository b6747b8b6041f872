// What the bundler gives the page's modules: stylesheets imported for their effect, and values
// written in at build time.
declare module '*.css';
declare const __QM_EDITOR_STYLESHEET__: string;
declare const __QM_IMAGE_EDITOR_STYLESHEET__: string;
