// The include order's rules, edge by edge, and a whole tree with one edge against the order.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { check, refusal } from "../../scripts/include_order.mjs";

test("edges down the order, inside a folder and to the surface are allowed; others are refused", () => {
  const cases = [
    // from, include, allowed
    ["src/contract/a.cpp", "support/json.h", true],
    ["src/shell/a.cpp", "sidecar/reply_slot.h", true],
    ["src/shell/a.cpp", "shell/app.h", true],
    ["src/broker/a.cpp", "shell/app.h", true],
    ["src/broker/a.cpp", "frame/surface.h", true],
    ["src/frame/a.cpp", "stage/stage.h", true],
    ["src/canvas/a.cpp", "shell/app.h", true],
    ["src/canvas/a.cpp", "qm/app.h", true],
    ["src/shell/configure.cpp", "broker/receive.h", true],
    ["src/main.cpp", "broker/service.h", true],
    ["src/shell/menu.cpp", "broker/emit.h", true],
    ["src/shell/quit_gate.cpp", "broker/emit.h", true],
    ["native/gtk/a.cpp", "common/page_bridge.h", true],
    ["native/gtk/a.cpp", "linux/owned_folder.h", true],
    ["native/double/a.cpp", "support/utf8.h", true],
    ["native/common/a.cpp", "qm/shell.h", true],
    ["src/support/a.cpp", "contract/broker.h", false],
    ["src/credentials/a.cpp", "shell/app.h", false],
    ["src/credentials/a.cpp", "broker/emit.h", false],
    ["src/shell/a.cpp", "broker/emit.h", false],
    ["src/shell/a.cpp", "frame/surface.h", false],
    ["src/frame/a.cpp", "broker/receive.h", false],
    ["src/shell/startup.cpp", "shell/configure.h", false],
    ["src/broker/a.cpp", "shell/configure.h", false],
    ["src/shell/a.cpp", "common/page_bridge.h", false],
    ["src/shell/a.cpp", "double/double.h", false],
    ["src/newfolder/a.cpp", "support/json.h", false],
    ["src/shell/a.cpp", "../broker/emit.h", false],
    ["native/gtk/a.cpp", "shell/app.h", false],
    ["native/double/a.cpp", "gtk/internal.h", false],
    ["native/common/a.cpp", "linux/owned_folder.h", false],
    ["native/common/a.cpp", "shell/page_state.h", false],
    ["native/qm/a.h", "support/json.h", false],
    ["src/main.cpp", "gtk/internal.h", false],
  ];
  for (const [from, include, allowed] of cases) {
    assert.equal(refusal(from, include) === null, allowed, `${from} -> ${include}`);
  }
});

test("a tree is checked line by line, whatever its folders hold", () => {
  const root = mkdtempSync(join(tmpdir(), "include-order-"));
  try {
    const files = {
      "src/support/a.h": '#include "support/b.h"\n#include <string>\n',
      "src/shell/a.cpp": '#include "shell/a.h"\n#include "local.h"\n// #include "broker/x.h" in a comment line is no include\n',
      "src/stage/a.cpp": '  #  include "shell/a.h"\n#include "broker/x.h"\n',
    };
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    const problems = check(root);
    assert.equal(problems.length, 1, problems.join("\n"));
    assert.match(problems[0], /^src\/stage\/a\.cpp:2: #include "broker\/x\.h"/);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
