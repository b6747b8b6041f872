// The preload script: the 52 page APIs and the background colour report.
import { shim } from './marrowen-shim';
import { installPreload } from './preload';

installPreload(window, shim);
