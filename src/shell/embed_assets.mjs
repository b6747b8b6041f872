// Writes the embedded front end as a C++ source: every file that the front end's build listed in
// DIR/assets.json becomes an asset keyed by its absolute path, with the content type the build gave
// it. A listed file that is missing, or a file in DIR that the listing does not name, stops the
// build: the executable serves exactly what was built. Usage: node embed_assets.mjs DIR OUT.cpp
import { readdirSync, readFileSync, statSync, writeFileSync, existsSync } from "node:fs";
import { join, relative, sep } from "node:path";

const [root, out] = process.argv.slice(2);
if (!root || !out) {
  console.error("usage: embed_assets.mjs DIR OUT.cpp");
  process.exit(2);
}

function stop(message) {
  console.error(`embed_assets: ${message}`);
  process.exit(1);
}

function walk(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) found.push(...walk(full));
    else found.push(full);
  }
  return found;
}

const listingFile = join(root, "assets.json");
if (!existsSync(listingFile)) stop(`${listingFile} is missing: build the front end first (npm run build in frontend/)`);
const listing = JSON.parse(readFileSync(listingFile, "utf8"));
const served = new Set(walk(root).map((file) => "/" + relative(root, file).split(sep).join("/")));
served.delete("/assets.json");
for (const path of Object.keys(listing)) {
  if (!path.startsWith("/") || !served.has(path)) stop(`${path} is listed but was not built`);
  if (typeof listing[path] !== "string" || !/^[a-z]+\/[-+.a-z0-9]+(; charset=utf-8)?$/.test(listing[path])) stop(`${path}: unusable content type`);
  served.delete(path);
}
for (const path of served) stop(`${path} was built but is not listed`);

// Bytes as a string literal of octal escapes and printable characters: far quicker to compile than
// an initializer list of numbers. Escapes are always three digits, so a following digit is safe.
function literal(bytes) {
  const parts = [];
  let line = "";
  for (const byte of bytes) {
    const printable = byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c && byte !== 0x3f;
    line += printable ? String.fromCharCode(byte) : "\\" + byte.toString(8).padStart(3, "0");
    if (line.length >= 96) {
      parts.push(`"${line}"`);
      line = "";
    }
  }
  if (line || parts.length === 0) parts.push(`"${line}"`);
  return parts.join("\n    ");
}

const lines = ["// Generated at build time from the front end's build output; do not edit.", '#include <cstdint>', "", '#include "shell/assets.h"', "", "namespace {", ""];
const entries = [];
Object.keys(listing)
  .sort()
  .forEach((path, i) => {
    const bytes = readFileSync(join(root, ...path.slice(1).split("/")));
    lines.push(`constexpr char kAsset${i}[] =\n    ${literal(bytes)};`);
    entries.push(
      `    {${JSON.stringify(path)}, ${JSON.stringify(listing[path])}, {reinterpret_cast<const std::uint8_t*>(kAsset${i}), ${bytes.length}}},`,
    );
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
