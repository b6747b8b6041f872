// The shell page's theme script: a classic script that blocks parsing, so the first paint already
// has the stored theme. It stands alone: no module of the page is loaded by then.
import { applyStoredTheme } from './shell/theme';

applyStoredTheme(window);
