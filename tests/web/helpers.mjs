// Shared pieces of the WebAssembly tests: where things are, the native
// program, and PGM/PPM files.
import { execFileSync } from "node:child_process";
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { deflateSync, inflateSync } from "node:zlib";

export const root = fileURLToPath(new URL("../..", import.meta.url));
export const buildDir = join(root, process.env.ZAVRO_BUILD_DIR || "build");
export const wasmDir = join(root, "build-wasm");
export const native = join(buildDir, "zavro");

export function sample(name) {
  return join(root, "samples", name);
}

// A fresh folder for one test file's files.
export function scratch(prefix) {
  return mkdtempSync(join(tmpdir(), `zavro-${prefix}-`));
}

// The folder for what a test leaves to look at (out/ is not committed).
export function outputFolder(name) {
  const folder = join(root, "out", name);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Runs the native program; returns what it printed, and its status.
export function runNative(args) {
  try {
    return { status: 0, output: execFileSync(native, args, { encoding: "utf8" }) };
  } catch (error) {
    if (typeof error.status !== "number") throw error;
    return { status: error.status, output: String(error.stdout) };
  }
}

// Reads a binary PGM or PPM file as the program writes it (no comments).
export function readPnm(path) {
  const bytes = readFileSync(path);
  const header = /^P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(bytes.subarray(0, 64).toString("latin1"));
  if (!header || header[4] !== "255") throw new Error(`${path}: not an 8-bit PGM/PPM`);
  const channels = header[1] === "5" ? 1 : 3;
  const width = Number(header[2]), height = Number(header[3]);
  const start = header[0].length;
  const pixels = new Uint8Array(bytes.subarray(start, start + width * height * channels));
  if (pixels.length !== width * height * channels) throw new Error(`${path}: short image`);
  return { width, height, channels, pixels };
}

export function writePnm(path, image) {
  const header = Buffer.from(`P${image.channels === 1 ? 5 : 6}\n${image.width} ${image.height}\n255\n`, "latin1");
  writeFileSync(path, Buffer.concat([header, Buffer.from(image.pixels)]));
}

export function crop(image, x, y, width, height) {
  const c = image.channels;
  const pixels = new Uint8Array(width * height * c);
  for (let r = 0; r < height; ++r) {
    const from = ((y + r) * image.width + x) * c;
    pixels.set(image.pixels.subarray(from, from + width * c), r * width * c);
  }
  return { width, height, channels: c, pixels };
}

export async function loadModule(factoryOptions) {
  const { default: createZavro } = await import(pathToFileURL(join(wasmDir, "zavro.mjs")).href);
  return createZavro(factoryOptions);
}

// An 8-bit grey, RGB or RGBA PNG of the image (channels 1, 3 or 4), without
// colour chunks, so that a browser decodes exactly these samples.
export function pngOf(image) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const check = Buffer.alloc(4);
    check.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(image.width, 0);
  header.writeUInt32BE(image.height, 4);
  header[8] = 8;                              // bit depth
  header[9] = { 1: 0, 3: 2, 4: 6 }[image.channels];  // grey, RGB or RGBA
  const row = image.width * image.channels;
  const raw = Buffer.alloc((row + 1) * image.height);  // filter byte 0 on every row
  for (let y = 0; y < image.height; ++y) raw.set(image.pixels.subarray(y * row, (y + 1) * row), y * (row + 1) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The RGB samples (or, for a grey PNG, the grey ones) of an 8-bit,
// non-interlaced PNG of colour type 0, 2 or 6, as a browser's canvas writes
// it: {width, height, channels (1 or 3), pixels, alpha (all samples 255)}.
export function readPng(bytes) {
  let at = 8;
  let width = 0, height = 0, type = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || ![0, 2, 6].includes(body[9])) throw new Error("an unsupported PNG form");
      type = body[9];
    } else if (kind === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const inChannels = { 0: 1, 2: 3, 6: 4 }[type];
  const raw = inflateSync(Buffer.concat(data));
  const row = width * inChannels;
  const image = new Uint8Array(row * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (row + 1)];
    const line = raw.subarray(y * (row + 1) + 1, (y + 1) * (row + 1));
    for (let x = 0; x < row; ++x) {
      const left = x >= inChannels ? image[y * row + x - inChannels] : 0;
      const up = y > 0 ? image[(y - 1) * row + x] : 0;
      const corner = x >= inChannels && y > 0 ? image[(y - 1) * row + x - inChannels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner, pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - corner);
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      image[y * row + x] = (line[x] + predicted) & 255;
    }
  }
  const channels = inChannels === 1 ? 1 : 3;
  const pixels = new Uint8Array(width * height * channels);
  let alpha = true;
  for (let i = 0; i < width * height; ++i) {
    for (let c = 0; c < channels; ++c) pixels[i * channels + c] = image[i * inChannels + c];
    if (inChannels === 4 && image[i * 4 + 3] !== 255) alpha = false;
  }
  return { width, height, channels, pixels, alpha };
}

// The full path of a program on PATH, or null.
export function onPath(name) {
  for (const folder of (process.env.PATH || "").split(":")) {
    const path = join(folder || ".", name);
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch {
      // not in this folder
    }
  }
  return null;
}
