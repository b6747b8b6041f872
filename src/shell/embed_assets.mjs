// Writes the embedded front end as a C++ source: every file under the given folder becomes an
// asset keyed by its absolute path, with its content type. Usage: node embed_assets.mjs DIR OUT.cpp
import { readdirSync, readFileSync, statSync, writeFileSync, existsSync } from "node:fs";
import { join, relative, sep, extname } from "node:path";

const [root, out] = process.argv.slice(2);
if (!root || !out) {
  console.error("usage: embed_assets.mjs DIR OUT.cpp");
  process.exit(2);
}

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".txt": "text/plain; charset=utf-8",
  ".wasm": "application/wasm",
};

function walk(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) found.push(...walk(full));
    else found.push(full);
  }
  return found;
}

const files = existsSync(root) ? walk(root) : [];
const lines = ['// Generated at build time from the front end\'s files; do not edit.', '#include "shell/assets.h"', "", "namespace {", ""];
const entries = [];
files.forEach((file, i) => {
  const bytes = readFileSync(file);
  const path = "/" + relative(root, file).split(sep).join("/");
  const type = types[extname(file).toLowerCase()] ?? "application/octet-stream";
  const hex = [];
  for (let k = 0; k < bytes.length; k++) hex.push("0x" + bytes[k].toString(16).padStart(2, "0"));
  const body = hex.length ? hex.join(",").replace(/((?:0x..,){24})/g, "$1\n") : "0";
  lines.push(`const unsigned char kAsset${i}[] = {${body}};`);
  entries.push(`    {${JSON.stringify(path)}, ${JSON.stringify(type)}, {kAsset${i}, ${bytes.length}}},`);
});
lines.push("", "const qm::shell::Asset kAssets[] = {");
lines.push(...(entries.length ? entries : ['    {"/", "text/plain", {}},']));
lines.push("};", "", "}  // namespace", "", "namespace qm::shell {", "",
  `std::span<const Asset> embedded_assets() { return std::span<const Asset>(kAssets, ${entries.length}); }`,
  "", "}  // namespace qm::shell", "");
const text = lines.join("\n");
let previous = null;
try { previous = readFileSync(out, "utf8"); } catch {}
if (previous !== text) writeFileSync(out, text);
