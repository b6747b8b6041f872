#!/usr/bin/env node
// Checks the direction of dependencies between the folders of src/ and native/: every
// `#include "dir/..."` line must point down the order below, or stay in its own folder. Run with
// the repository's root (default: the parent of this script's folder); prints each edge outside
// the order and exits 1 when there is one.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

// The core's folders, lowest first. A folder may include its own files and those of any folder of
// a lower or equal rank. Folders of one rank stand side by side.
export const CORE_RANKS = [
  ["support"],
  ["contract"],
  ["sidecar"],
  ["credentials"],
  ["shell"],
  ["frame", "files", "capture", "stage", "canvas"],
  ["broker"],
];

// The set-up step wires everything together: it may include any core folder and is included by
// no core file.
export const SETUP_FILES = ["src/main.cpp", "src/shell/configure.cpp", "src/shell/configure.h"];

// Edges outside the order that are allowed by name: the broker's event emitter, which the menu, the
// quit gate, the drawing stage's input, the diagnostic card cut-out and the stage mask (which tells a
// retired Pan hand) use to raise events in the shell page; and the wire's rectangle, its limits and the
// packed-region cap, which the cut-out masks and the frame clips' geometry (rules both platform
// layers apply) take as they stand rather than through a second rectangle type.
export const NAMED_EXCEPTIONS = [
  ["src/shell/menu.cpp", "src/broker/emit.h"],
  ["src/shell/quit_gate.cpp", "src/broker/emit.h"],
  ["src/stage/native_surface.cpp", "src/broker/emit.h"],
  ["src/frame/cutouts.cpp", "src/broker/emit.h"],
  ["src/frame/fullscreen/commands.cpp", "src/broker/emit.h"],
  ["src/frame/inspection/visibility.cpp", "src/broker/emit.h"],
  ["native/common/mask.h", "src/contract/geometry.h"],
  ["native/common/mask.cpp", "src/contract/stage_placement.h"],
  ["native/common/frame_clip.h", "src/contract/geometry.h"],
];

// The platform layer: native/qm is the plain-function surface anyone may include and that
// includes only itself; the rules both platform layers apply (native/common) and Linux-only code
// (native/linux) see the surface and src/support; every other native folder sees those too.
const SHARED_NATIVE = ["common", "linux"];
const NATIVE_FOLDERS = ["qm", "common", "linux", "gtk", "double", "openssl"];

const coreRank = new Map(CORE_RANKS.flatMap((folders, rank) => folders.map((f) => [f, rank])));

// Where an include's first path part points: a folder of src/ or native/, or nothing we know.
function resolve(include) {
  const first = include.split("/")[0];
  if (coreRank.has(first)) return `src/${include}`;
  if (NATIVE_FOLDERS.includes(first)) return `native/${include}`;
  return null;
}

// The unit a file belongs to: "setup", "src/<folder>", "native/<folder>" or "src" for a file
// directly in src/ other than the set-up step.
function unitOf(file) {
  if (SETUP_FILES.includes(file)) return "setup";
  const parts = file.split("/");
  if (parts.length < 3) return parts[0];
  return `${parts[0]}/${parts[1]}`;
}

// Why the edge from `file` to `target` (both relative to the root) is refused, or null when allowed.
export function refusal(file, include) {
  if (include.split("/").includes("..")) return "includes through a parent folder";
  const target = resolve(include);
  if (target === null) return `includes "${include}", which names no folder of src/ or native/`;
  const from = unitOf(file);
  const to = unitOf(target);
  if (from === to) return null;
  if (NAMED_EXCEPTIONS.some(([f, t]) => f === file && t === target)) return null;
  if (to === "setup") return "includes the set-up step, which only wires";
  const [fromRoot, fromFolder] = from.split("/");
  const [toRoot, toFolder] = to.split("/");
  if (from === "setup") {
    return toRoot === "src" || to === "native/qm" ? null : "the set-up step reaches the platform only through native/qm";
  }
  if (fromRoot === "src") {
    if (!coreRank.has(fromFolder)) return `src/${fromFolder} has no place in the order`;
    if (to === "native/qm") return null;
    if (toRoot !== "src") return "the core reaches the platform only through native/qm";
    if (coreRank.get(toFolder) > coreRank.get(fromFolder)) return `${from} sits below ${to} in the order`;
    return null;
  }
  if (fromRoot === "native") {
    if (fromFolder === "qm") return "native/qm includes nothing but itself";
    if (to === "native/qm" || to === "src/support" || to === "native/common") return null;
    if (to === "native/linux" && !SHARED_NATIVE.includes(fromFolder)) return null;
    const linux = SHARED_NATIVE.includes(fromFolder) ? "" : ", native/linux";
    return `${from} may include only native/qm, native/common${linux} and src/support`;
  }
  return `${file} lies outside src/ and native/`;
}

const INCLUDE = /^\s*#\s*include\s+"([^"]+)"/;

function sourceFiles(root, folder) {
  const out = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (/\.(h|hpp|c|cc|cpp|mm)$/.test(e.name)) out.push(relative(root, path).split("\\").join("/"));
    }
  };
  walk(join(root, folder));
  return out.sort();
}

// Every refused edge of the tree at `root`, as printable lines.
export function check(root) {
  const problems = [];
  for (const file of [...sourceFiles(root, "src"), ...sourceFiles(root, "native")]) {
    const lines = readFileSync(join(root, file), "utf8").split("\n");
    lines.forEach((line, index) => {
      const m = INCLUDE.exec(line);
      if (!m || !m[1].includes("/")) return;  // a file of the same folder
      const why = refusal(file, m[1]);
      if (why) problems.push(`${file}:${index + 1}: #include "${m[1]}": ${why}`);
    });
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..");
  const problems = check(root);
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`${problems.length} include(s) outside the order`);
    process.exit(1);
  }
}
