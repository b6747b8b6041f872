// The page's copy of the channel manifest: which channels the page may use, in which direction.
// The text is generated from the one source of channel names at build time.
import { CHANNEL_MANIFEST_TEXT } from '../../generated/channels';

export type ChannelDirectionName = 'invoke' | 'send' | 'event';
export type CallerClass = 'shell' | 'site-toast' | 'preview-toolbar' | 'internal';

type Grants = Partial<Record<ChannelDirectionName, readonly CallerClass[]>>;

/** Channel name -> its directions and the classes of page granted each. Parsed once. */
export const CHANNEL_MANIFEST: ReadonlyMap<string, Grants> = new Map(JSON.parse(CHANNEL_MANIFEST_TEXT) as [string, Grants][]);

const DIRECTIONS: readonly string[] = ['invoke', 'send', 'event'];

/** Whether a page of the class may use the channel in the direction. */
export function allowed(name: string, direction: string, callerClass: CallerClass = 'shell'): boolean {
  // Only the three direction names are looked up, so no other member of the parsed object can
  // stand in for one ("constructor", "__proto__").
  if (!DIRECTIONS.includes(direction)) return false;
  const grants = CHANNEL_MANIFEST.get(name);
  if (!grants || !Object.hasOwn(grants, direction)) return false;
  const classes = grants[direction as ChannelDirectionName];
  return Array.isArray(classes) && classes.includes(callerClass);
}
