// The values the editor exchanges with the native drawing stage and the leased preview frame, in
// the object form that both sides write. Every one is checked (checks.ts) before it is sent and
// after it is received.

export interface HostPoint {
  x: number;
  y: number;
}

export interface HostRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type LayerKind = 'content' | 'objects';

export const STAGE_TOOLS = Object.freeze(['select', 'hand', 'pencil', 'rectangle', 'ellipse', 'triangle', 'diamond', 'text'] as const);
export type StageTool = (typeof STAGE_TOOLS)[number];

export interface PencilDrawing {
  kind: 'pencil';
  id: string;
  points: HostPoint[];
  color?: string;
}

export interface RectangleDrawing {
  kind: 'rectangle';
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  color?: string;
}

export interface TextDrawing {
  kind: 'text';
  id: string;
  x: number;
  y: number;
  text: string;
  fontSize?: number;
}

export type IslandDrawing = PencilDrawing | RectangleDrawing | TextDrawing;

export interface NativeIslandLayer {
  id: string;
  name: string;
  kind: LayerKind;
  level: number;
  drawings: IslandDrawing[];
}

export interface StageIsland {
  id: string;
  frameId: string;
  bounds: HostRect;
  layers: NativeIslandLayer[];
}

export interface StageScene {
  sessionId: string;
  revision: string;
  islands: StageIsland[];
  focusedIslandId?: string;
}

export interface StageCamera {
  x: number;
  y: number;
  scale: number;
}

export interface SelectedDrawing {
  islandId: string;
  groupId: string;
  drawingId: string;
}

export interface StageHitQuery {
  sessionId: string;
  revision: string;
  point: HostPoint;
}

export interface StageContentRegion {
  bounds: HostRect;
  interactive: boolean;
}

export interface StageBackdrop {
  paper: [number, number, number, number];
  dot: [number, number, number, number];
  phaseX: number;
  phaseY: number;
}

export interface StagePlacement {
  bounds: HostRect;
  occluders: HostRect[];
  catalogueGhost?: HostRect | null;
  layerControls?: HostRect | null;
  imageFrame?: HostRect | null;
  backControl?: HostRect | null;
  modeControls?: HostRect;
  canvasContent?: StageContentRegion[];
  canvasContentPacked?: string;
  shellSpacePan?: boolean;
  backdrop?: StageBackdrop;
}

export type IslandLayerChange =
  | { kind: 'add'; groupId: string; groupType: LayerKind }
  | { kind: 'draw'; groupId: string; drawing: IslandDrawing; create: boolean }
  | { kind: 'move-drawing'; groupId: string; drawingId: string; destination: string }
  | { kind: 'remove-drawing'; groupId: string; drawingId: string }
  | { kind: 'edit-text'; groupId: string; drawingId: string; text: string }
  | { kind: 'transform-drawing'; groupId: string; drawing: IslandDrawing }
  | { kind: 'reorder'; order: string[] };

export interface StageCommit {
  sessionId: string;
  revision: string;
  islandId: string;
  change: IslandLayerChange;
}

/** The session and revision of a board document, or of the scene made from it. */
export interface BoardVersion {
  sessionId: string;
  revision: string;
}
