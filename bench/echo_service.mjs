// The local Desktop service as shipped, with one channel more: a flow save is answered with its
// own arguments, so that the benchmark's round trip carries every byte back, as the bare echo does.
import { defaultHandlers, startService } from '../service/main.mjs';

const handlers = defaultHandlers();
handlers.set('desktop:flows:save', async (args) => args);
startService({ handlers });
