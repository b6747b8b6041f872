// Draws the raster pictures that travel with the front end: the reference page layouts, the
// sample brand's pictures and the one bitmap integration logo. They are drawn here, by code, so
// the repository carries no opaque binaries and every build gives the same bytes.
import { deflateSync } from 'node:zlib';

// CRC-32 of PNG chunks (the zlib polynomial, reflected).
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);

function hex(text, alpha = 1) {
  const n = Number.parseInt(text.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
}

// Shapes as signed distances (negative inside), in pixels, with their bounding boxes. Colours are
// [r, g, b, a]: channels 0 to 255, alpha 0 to 1.
const shapes = {
  box(x, y, w, h, r = 0) {
    const cx = x + w / 2;
    const cy = y + h / 2;
    const hx = w / 2 - r;
    const hy = h / 2 - r;
    return {
      bounds: [x, y, x + w, y + h],
      sdf(px, py) {
        const qx = Math.abs(px - cx) - hx;
        const qy = Math.abs(py - cy) - hy;
        const ox = Math.max(qx, 0);
        const oy = Math.max(qy, 0);
        return Math.hypot(ox, oy) + Math.min(Math.max(qx, qy), 0) - r;
      },
    };
  },
  circle(cx, cy, r) {
    return { bounds: [cx - r, cy - r, cx + r, cy + r], sdf: (px, py) => Math.hypot(px - cx, py - cy) - r };
  },
  ellipse(cx, cy, rx, ry) {
    const m = Math.min(rx, ry);
    return {
      bounds: [cx - rx, cy - ry, cx + rx, cy + ry],
      sdf: (px, py) => (Math.hypot((px - cx) / rx, (py - cy) / ry) - 1) * m,
    };
  },
  capsule(ax, ay, bx, by, r) {
    const dx = bx - ax;
    const dy = by - ay;
    const len2 = dx * dx + dy * dy || 1;
    return {
      bounds: [Math.min(ax, bx) - r, Math.min(ay, by) - r, Math.max(ax, bx) + r, Math.max(ay, by) + r],
      sdf(px, py) {
        const t = clamp01(((px - ax) * dx + (py - ay) * dy) / len2);
        return Math.hypot(px - ax - dx * t, py - ay - dy * t) - r;
      },
    };
  },
  polygon(points) {
    const xs = points.map((p) => p[0]);
    const ys = points.map((p) => p[1]);
    return {
      bounds: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)],
      sdf(px, py) {
        let d = Infinity;
        let inside = false;
        for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
          const [xi, yi] = points[i];
          const [xj, yj] = points[j];
          const ex = xj - xi;
          const ey = yj - yi;
          const t = clamp01(((px - xi) * ex + (py - yi) * ey) / (ex * ex + ey * ey || 1));
          d = Math.min(d, Math.hypot(px - xi - ex * t, py - yi - ey * t));
          if (yi > py !== yj > py && px < (ex * (py - yi)) / ey + xi) inside = !inside;
        }
        return inside ? -d : d;
      },
    };
  },
};

class Canvas {
  constructor(width, height, background) {
    this.width = width;
    this.height = height;
    this.pixels = new Float32Array(width * height * 4);
    if (background) this.fill(shapes.box(0, 0, width, height), background);
  }

  // Paints a shape with a colour [r, g, b, a] or a function of the pixel giving one; edges are
  // smoothed over one pixel.
  fill(shape, paint) {
    const [x0, y0, x1, y1] = shape.bounds;
    const left = Math.max(0, Math.floor(x0) - 1);
    const top = Math.max(0, Math.floor(y0) - 1);
    const right = Math.min(this.width, Math.ceil(x1) + 1);
    const bottom = Math.min(this.height, Math.ceil(y1) + 1);
    const solid = typeof paint === 'function' ? undefined : paint;
    for (let y = top; y < bottom; y++) {
      for (let x = left; x < right; x++) {
        const cover = clamp01(0.5 - shape.sdf(x + 0.5, y + 0.5));
        if (cover === 0) continue;
        const color = solid ?? paint(x, y);
        const alpha = color[3] * cover;
        const at = (y * this.width + x) * 4;
        const p = this.pixels;
        const below = p[at + 3] * (1 - alpha);
        const out = alpha + below;
        if (out === 0) continue;
        p[at] = (color[0] * alpha + p[at] * below) / out;
        p[at + 1] = (color[1] * alpha + p[at + 1] * below) / out;
        p[at + 2] = (color[2] * alpha + p[at + 2] * below) / out;
        p[at + 3] = out;
      }
    }
    return this;
  }

  // Clears a shape back to transparency.
  erase(shape) {
    const [x0, y0, x1, y1] = shape.bounds;
    for (let y = Math.max(0, Math.floor(y0) - 1); y < Math.min(this.height, Math.ceil(y1) + 1); y++) {
      for (let x = Math.max(0, Math.floor(x0) - 1); x < Math.min(this.width, Math.ceil(x1) + 1); x++) {
        this.pixels[(y * this.width + x) * 4 + 3] *= 1 - clamp01(0.5 - shape.sdf(x + 0.5, y + 0.5));
      }
    }
    return this;
  }

  png() {
    const { width, height, pixels } = this;
    const raw = Buffer.alloc((width * 4 + 1) * height);
    for (let y = 0; y < height; y++) {
      const row = y * (width * 4 + 1);
      raw[row] = 0;
      for (let i = 0; i < width * 4; i++) {
        const v = pixels[y * width * 4 + i];
        raw[row + 1 + i] = Math.round(i % 4 === 3 ? v * 255 : v);
      }
    }
    const chunk = (type, data) => {
      const head = Buffer.alloc(8);
      head.writeUInt32BE(data.length, 0);
      head.write(type, 4, 'latin1');
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
      return Buffer.concat([head, data, crc]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', ihdr),
      chunk('IDAT', deflateSync(raw, { level: 9 })),
      chunk('IEND', Buffer.alloc(0)),
    ]);
  }
}

// A vertical blend between two colours over [y0, y1]; one colour per row.
function vertical(from, to, y0, y1) {
  const rows = new Map();
  return (_x, y) => {
    let color = rows.get(y);
    if (!color) {
      const t = clamp01((y - y0) / (y1 - y0));
      color = from.map((c, i) => c + (to[i] - c) * t);
      rows.set(y, color);
    }
    return color;
  };
}

const ink = hex('#202b49');
const paper = hex('#f9fbfc');
const blue = hex('#3c00ff');
const green = hex('#30e8a0');
const mint = hex('#ccffea');
const orange = hex('#ff8a32');
const apricot = hex('#ffb789');
const lilac = hex('#ab9ae2');
const gray = hex('#cccccc');
const white = hex('#ffffff');

// Lines of text stand in as rounded bars.
function textLines(c, x, y, widths, height, gap, color) {
  widths.forEach((w, i) => c.fill(shapes.box(x, y + i * (height + gap), w, height, height / 2), color));
}

function navigation(c, dark = false) {
  const color = dark ? white : ink;
  c.fill(shapes.circle(80, 60, 18), color);
  textLines(c, 112, 52, [120], 16, 0, color);
  [0, 1, 2, 3].forEach((i) => c.fill(shapes.box(c.width - 520 + i * 110, 54, 80, 12, 6), dark ? hex('#ffffff', 0.7) : hex('#202b49', 0.6)));
}

function layoutBold() {
  const c = new Canvas(1200, 2000, paper);
  navigation(c);
  textLines(c, 80, 200, [960, 820, 600], 110, 36, ink);
  c.fill(shapes.box(80, 640, 1040, 560, 24), orange);
  c.fill(shapes.circle(820, 920, 210), blue);
  c.fill(shapes.box(140, 720, 360, 64, 32), ink);
  textLines(c, 140, 830, [420, 380, 300], 20, 16, hex('#202b49', 0.8));
  for (let i = 0; i < 3; i++) {
    const x = 80 + i * 360;
    c.fill(shapes.box(x, 1280, 320, 200, 16), [green, lilac, apricot][i]);
    textLines(c, x, 1510, [280, 240, 260], 18, 14, hex('#202b49', 0.7));
  }
  c.fill(shapes.box(0, 1760, 1200, 240), ink);
  textLines(c, 80, 1820, [360, 220], 28, 20, white);
  return c.png();
}

function chair(c, x, y, s, color) {
  c.fill(shapes.capsule(x + 40 * s, y + 200 * s, x + 20 * s, y + 330 * s, 9 * s), hex('#202b49', 0.9));
  c.fill(shapes.capsule(x + 220 * s, y + 200 * s, x + 240 * s, y + 330 * s, 9 * s), hex('#202b49', 0.9));
  c.fill(shapes.box(x + 40 * s, y, 180 * s, 170 * s, 40 * s), color);
  c.fill(shapes.box(x, y + 150 * s, 260 * s, 70 * s, 30 * s), color);
}

function layoutChair() {
  const c = new Canvas(1200, 2000, white);
  navigation(c);
  c.fill(shapes.box(80, 160, 620, 820, 28), vertical(apricot, hex('#ffe3cf'), 160, 980));
  c.fill(shapes.ellipse(390, 880, 230, 30), hex('#202b49', 0.12));
  chair(c, 240, 420, 1.2, orange);
  textLines(c, 760, 220, [360, 300], 48, 20, ink);
  textLines(c, 760, 380, [340, 360, 320, 280], 16, 14, hex('#202b49', 0.6));
  c.fill(shapes.box(760, 560, 160, 40, 8), blue);
  [apricot, green, lilac].forEach((color, i) => c.fill(shapes.circle(780 + i * 60, 660, 20), color));
  c.fill(shapes.box(760, 740, 360, 64, 32), ink);
  for (let i = 0; i < 4; i++) {
    const x = 80 + i * 270;
    c.fill(shapes.box(x, 1080, 240, 300, 20), hex('#f2efe9'));
    chair(c, x + 55, 1140, 0.5, [orange, blue, green, lilac][i]);
    textLines(c, x, 1410, [180, 120], 16, 12, hex('#202b49', 0.7));
  }
  c.fill(shapes.box(80, 1640, 1040, 240, 24), mint);
  textLines(c, 140, 1710, [520, 380], 32, 20, ink);
  return c.png();
}

function layoutMentors() {
  const c = new Canvas(1200, 2000, hex('#f4f1fb'));
  navigation(c);
  textLines(c, 240, 200, [720, 560], 64, 24, ink);
  c.fill(shapes.box(480, 400, 240, 56, 28), blue);
  const tones = [orange, green, lilac, apricot, blue, mint];
  for (let i = 0; i < 6; i++) {
    const x = 80 + (i % 3) * 360;
    const y = 560 + Math.floor(i / 3) * 520;
    c.fill(shapes.box(x, y, 320, 460, 24), white);
    c.fill(shapes.circle(x + 160, y + 140, 90), tones[i]);
    c.fill(shapes.circle(x + 160, y + 118, 34), hex('#ffffff', 0.85));
    c.fill(shapes.ellipse(x + 160, y + 200, 58, 36), hex('#ffffff', 0.85));
    textLines(c, x + 60, y + 270, [200, 150], 20, 16, ink);
    textLines(c, x + 40, y + 350, [240, 220, 180], 12, 12, hex('#202b49', 0.5));
  }
  c.fill(shapes.box(0, 1680, 1200, 320), ink);
  textLines(c, 320, 1770, [560, 400], 36, 24, white);
  return c.png();
}

function layoutStories() {
  const c = new Canvas(1200, 2000, white);
  navigation(c);
  c.fill(shapes.box(80, 160, 1040, 600, 28), vertical(hex('#3c00ff'), hex('#ab9ae2'), 160, 760));
  c.fill(shapes.circle(900, 400, 160), hex('#30e8a0', 0.8));
  textLines(c, 140, 560, [620, 480], 44, 18, white);
  for (let i = 0; i < 6; i++) {
    const x = 80 + (i % 3) * 360;
    const y = 840 + Math.floor(i / 3) * 540;
    const tone = [apricot, mint, lilac, orange, green, gray][i];
    c.fill(shapes.box(x, y, 320, 240, 18), vertical(tone, hex('#ffffff'), y, y + 420));
    c.fill(shapes.box(x, y + 270, 90, 22, 11), hex('#3c00ff', 0.15));
    textLines(c, x, y + 310, [300, 260], 24, 12, ink);
    textLines(c, x, y + 390, [300, 280, 200], 12, 12, hex('#202b49', 0.5));
  }
  return c.png();
}

// The sample brand "Dravin": a pointed shield with a round bite out of it, a sneaker and a cover.
function dravinShape(x, y, size) {
  const s = size / 512;
  return {
    body: shapes.polygon([[x + 96 * s, y + 64 * s], [x + 280 * s, y + 64 * s], [x + 448 * s, y + 256 * s], [x + 280 * s, y + 448 * s], [x + 96 * s, y + 448 * s]]),
    bite: shapes.circle(x + 250 * s, y + 256 * s, 80 * s),
  };
}

function symbolPicture(color) {
  const c = new Canvas(512, 512);
  const { body, bite } = dravinShape(0, 0, 512);
  return c.fill(body, color).erase(bite).png();
}

function sneaker(c, x, y, s, upper) {
  c.fill(shapes.box(x, y + 250 * s, 760 * s, 70 * s, 35 * s), white);
  c.fill(shapes.box(x, y + 300 * s, 760 * s, 26 * s, 13 * s), hex('#202b49', 0.85));
  c.fill(shapes.polygon([[x + 20 * s, y + 260 * s], [x + 60 * s, y + 120 * s], [x + 250 * s, y + 40 * s], [x + 330 * s, y + 20 * s], [x + 420 * s, y + 120 * s], [x + 700 * s, y + 190 * s], [x + 750 * s, y + 260 * s]]), upper);
  c.fill(shapes.polygon([[x + 60 * s, y + 120 * s], [x + 250 * s, y + 40 * s], [x + 300 * s, y + 110 * s], [x + 120 * s, y + 200 * s]]), hex('#202b49', 0.2));
  for (let i = 0; i < 4; i++) c.fill(shapes.capsule(x + (330 + i * 48) * s, y + (70 + i * 22) * s, x + (390 + i * 48) * s, y + (110 + i * 22) * s, 7 * s), white);
  c.fill(shapes.polygon([[x + 470 * s, y + 230 * s], [x + 600 * s, y + 170 * s], [x + 640 * s, y + 195 * s], [x + 520 * s, y + 245 * s]]), green);
}

function dravinShoe() {
  const c = new Canvas(1200, 900, vertical(hex('#eef1f6'), hex('#d9dee8'), 0, 900));
  c.fill(shapes.ellipse(600, 720, 420, 40), hex('#202b49', 0.15));
  sneaker(c, 220, 300, 1, blue);
  return c.png();
}

function dravinCover() {
  const c = new Canvas(1600, 900, vertical(ink, hex('#0f1530'), 0, 900));
  c.fill(shapes.circle(1200, 420, 360), hex('#3c00ff', 0.55));
  c.fill(shapes.circle(1330, 260, 150), hex('#30e8a0', 0.35));
  sneaker(c, 820, 320, 0.9, orange);
  const { body, bite } = dravinShape(120, 120, 120);
  c.fill(body, white).fill(bite, ink);
  textLines(c, 120, 360, [560, 460], 64, 24, white);
  textLines(c, 120, 560, [420, 380], 18, 14, hex('#ffffff', 0.7));
  c.fill(shapes.box(120, 660, 200, 56, 28), green);
  return c.png();
}

// A small badge: six petals around a ring.
function openaiBadge() {
  const c = new Canvas(48, 48);
  for (let i = 0; i < 6; i++) {
    const a = (i * Math.PI) / 3;
    c.fill(shapes.capsule(24 + Math.cos(a) * 6, 24 + Math.sin(a) * 6, 24 + Math.cos(a + 0.9) * 15, 24 + Math.sin(a + 0.9) * 15, 3.2), hex('#111111'));
  }
  return c.png();
}

/** Every drawn picture: its file name and its PNG bytes. */
export function drawPictures() {
  return {
    referenceLayouts: {
      'bold.png': layoutBold(),
      'chair.png': layoutChair(),
      'mentors.png': layoutMentors(),
      'stories.png': layoutStories(),
    },
    assets: {
      'dravin-symbol.png': symbolPicture(ink),
      'dravin-symbol-white.png': symbolPicture(white),
      'dravin-shoe.png': dravinShoe(),
      'dravin-cover.png': dravinCover(),
      'openai.png': openaiBadge(),
    },
  };
}
