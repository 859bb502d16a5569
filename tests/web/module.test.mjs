// The WebAssembly module through its JavaScript API, against the native
// program: the same streams from the same pixels, the same pixels from the
// same streams, the library's messages on failure and no memory left behind.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { crop, loadModule, pngOf, readPnm, runNative, sample, scratch, wasmDir, writePnm } from "./helpers.mjs";

const zavro = await loadModule();
const work = scratch("wasm");

const camera = readPnm(sample("camera.pgm"));
const coffee = readPnm(sample("coffee.ppm"));
// Odd sizes, so that partial macroblocks and chroma blocks are coded; small
// enough for the optimised modes.
const images = {
  camera,
  coffee,
  cameraCrop: crop(camera, 203, 117, 77, 53),
  coffeeCrop: crop(coffee, 141, 96, 61, 45),
};
const files = {};
for (const [name, image] of Object.entries(images)) {
  files[name] = join(work, `${name}.${image.channels === 1 ? "pgm" : "ppm"}`);
  writePnm(files[name], image);
}

// Each case: an image, the program's options and the same as API options.
const encodeCases = [
  { image: "camera", args: [], options: {} },
  { image: "coffee", args: [], options: {} },
  { image: "camera", args: ["-q", "85", "-plc", "0", "-peq", "20"], options: { quality: 85, lowContrast: 0, edgePriority: 20 } },
  { image: "coffee", args: ["-q", "70", "-ac"], options: { quality: 70, fullChroma: true } },
  { image: "coffee", args: ["-q", "25", "-qc", "50", "-plc", "600", "-peq", "80"], options: { quality: 25, chromaQp: 50, lowContrast: 600, edgePriority: 80 } },
  { image: "cameraCrop", args: ["-ov"], options: { optimise: "visual" } },
  { image: "coffeeCrop", args: ["-q", "60", "-ov"], options: { quality: 60, optimise: "visual" } },
  { image: "coffeeCrop", args: ["-or"], options: { optimise: "mse" } },
  { image: "coffeeCrop", args: ["-or", "-ac"], options: { optimise: "mse", fullChroma: true } },
  { image: "cameraCrop", args: ["-e", "2"], options: { effort: 2 } },
  { image: "coffeeCrop", args: ["-e", "5", "-t", "psnr"], options: { effort: 5, tuning: "psnr" } },
  { image: "coffeeCrop", args: ["-or", "-e", "3"], options: { optimise: "mse", effort: 3 } },
];
for (const c of encodeCases) {
  c.name = `${c.image} ${c.args.join(" ") || "(defaults)"}`;
  c.stream = join(work, `${c.name.replace(/[^\w]+/g, "_")}.zavro`);
  const run = runNative(["c", ...c.args, files[c.image], c.stream]);
  assert.equal(run.status, 0, run.output);
}

function nativeDecode(stream, args = []) {
  const out = stream + (args.length ? ".ad" : "") + ".pnm";
  const run = runNative(["d", ...args, stream, out]);
  assert.equal(run.status, 0, run.output);
  return readPnm(out);
}

function nativeMessage(args) {
  const run = runNative(args);
  assert.equal(run.status, 1);
  return run.output.trim().replace(/^Error: /, "");
}

describe("encode gives the program's stream", { timeout: 60_000 }, () => {
  for (const c of encodeCases) {
    test(c.name, () => {
      const image = images[c.image];
      const stream = zavro.encode(image.pixels, image.width, image.height, image.channels, c.options);
      assert.ok(stream instanceof Uint8Array);
      assert.ok(Buffer.from(readFileSync(c.stream)).equals(Buffer.from(stream)), "the streams differ");
    });
  }
});

describe("decode gives the program's pixels", { timeout: 60_000 }, () => {
  const cases = encodeCases.map((c) => ({ name: c.name, stream: c.stream, alternate: false }));
  cases.push({ name: "coffee (defaults) -ad", stream: encodeCases[1].stream, alternate: true });
  cases.push({ name: "cameraCrop -ov -ad", stream: encodeCases[5].stream, alternate: true });
  for (const c of cases) {
    test(c.name, () => {
      const expected = nativeDecode(c.stream, c.alternate ? ["-ad"] : []);
      const image = zavro.decode(new Uint8Array(readFileSync(c.stream)), { alternateFilter: c.alternate });
      assert.deepEqual([image.width, image.height, image.channels], [expected.width, expected.height, expected.channels]);
      assert.equal(image.truncated, false);
      assert.ok(Buffer.from(image.data).equals(Buffer.from(expected.pixels)), "the pixels differ");
    });
  }

  test("a truncated payload decodes to a whole image, flagged, as the program decodes it", () => {
    const cut = new Uint8Array(readFileSync(encodeCases[1].stream)).subarray(0, 200);
    const file = writeTemp("cut.zavro", cut);
    const image = zavro.decode(cut);
    assert.deepEqual([image.width, image.height, image.channels], [coffee.width, coffee.height, 3]);
    assert.equal(image.truncated, true);
    assert.ok(Buffer.from(image.data).equals(Buffer.from(nativeDecode(file).pixels)), "the pixels differ");
  });
});

describe("info reads the header", { timeout: 60_000 }, () => {
  const cases = [
    [0, { width: camera.width, height: camera.height, chroma: "grey", optimised: false, mse: false, quality: 40 }],
    [3, { width: coffee.width, height: coffee.height, chroma: "full", optimised: false, mse: false, quality: 70 }],
    [4, { width: coffee.width, height: coffee.height, chroma: "4:2:0", optimised: false, mse: false, quality: 25 }],
    [5, { width: 77, height: 53, chroma: "grey", optimised: true, mse: false, quality: 40 }],
    [8, { width: 61, height: 45, chroma: "full", optimised: true, mse: true, quality: 40 }],
  ];
  for (const [index, expected] of cases) {
    test(encodeCases[index].name, () => {
      const info = zavro.info(new Uint8Array(readFileSync(encodeCases[index].stream)));
      for (const [key, value] of Object.entries(expected)) assert.equal(info[key], value, key);
      assert.ok(Number.isInteger(info.chromaQp) && Number.isInteger(info.orientation));
    });
  }

  test("encodeDefaults are the program's defaults", () => {
    assert.deepEqual(zavro.encodeDefaults(), {
      quality: 40, chromaQp: -1, fullChroma: false, lowContrast: 500, edgePriority: 57, optimise: "none",
    });
  });
});

// The start of a valid stream whose header says width x height (two
// big-endian 16-bit numbers in bytes 5 to 8).
function headerOfSize(width, height) {
  const bytes = new Uint8Array(readFileSync(encodeCases[0].stream)).slice(0, 64);
  bytes.set([width >> 8, width & 255, height >> 8, height & 255], 5);
  return bytes;
}

describe("failures throw the library's message and leave no memory behind", { timeout: 60_000 }, () => {
  const small = images.cameraCrop;
  const garbage = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  const corrupt = nativeMessage(["d", writeTemp("garbage.zavro", garbage), join(work, "garbage.pgm")]);
  const colourOnly = nativeMessage(["c", "-ac", files.camera, join(work, "ac.zavro")]);
  const largest = headerOfSize(65535, 65535);
  const tooLarge = nativeMessage(["d", writeTemp("largest.zavro", largest), join(work, "largest.pgm")]);
  const cases = [
    { name: "garbage", run: () => zavro.decode(garbage), message: corrupt },
    { name: "an empty stream", run: () => zavro.decode(new Uint8Array(0)), message: corrupt },
    { name: "a header cut short", run: () => zavro.decode(new Uint8Array(readFileSync(encodeCases[0].stream)).subarray(0, 6)), message: corrupt },
    { name: "info of garbage", run: () => zavro.info(garbage), message: corrupt },
    { name: "full chroma for grey pixels", run: () => zavro.encode(small.pixels, small.width, small.height, 1, { fullChroma: true }), message: colourOnly },
    { name: "the largest image a header can give", run: () => zavro.decode(largest), message: tooLarge },
    // 20000 x 20000 with the alternate filter's work planes needs more than
    // the module's 2 GiB (a plain grey decode of it fits: its planes only).
    { name: "an image larger than the module's memory", run: () => zavro.decode(headerOfSize(20000, 20000), { alternateFilter: true }), message: "Failed to allocate memory." },
    { name: "a negative width", run: () => zavro.encode(new Uint8Array(0), -4, 0, 1), status: 6 },
    { name: "a cancelled encode", run: () => zavro.encode(small.pixels, small.width, small.height, 1, { optimise: "visual", onProgress: () => true }), status: 8 },
    { name: "a cancelled decode of an optimised stream", run: () => zavro.decode(new Uint8Array(readFileSync(encodeCases[5].stream)), { onProgress: () => true }), status: 8 },
  ];
  const messages = new Map();
  for (const c of cases) {
    test(c.name, () => {
      const before = zavro.heapInUse();
      let thrown = null;
      try {
        c.run();
      } catch (error) {
        thrown = error;
      }
      assert.ok(thrown instanceof Error, "no Error was thrown");
      if (c.message !== undefined) assert.equal(thrown.message, c.message);
      if (c.status !== undefined) assert.equal(thrown.status, c.status);
      assert.ok(thrown.message.length > 0);
      // One status, one message.
      if (messages.has(thrown.status)) assert.equal(thrown.message, messages.get(thrown.status));
      messages.set(thrown.status, thrown.message);
      assert.equal(zavro.heapInUse(), before, "memory was left allocated");
    });
  }

  test("an exception from the progress callback stops the run and comes out as it was", () => {
    const before = zavro.heapInUse();
    const mine = new Error("mine");
    let calls = 0;
    assert.throws(() => zavro.encode(small.pixels, small.width, small.height, 1, {
      optimise: "visual",
      onProgress: () => { ++calls; throw mine; },
    }), (error) => error === mine);
    assert.equal(calls, 1);
    assert.equal(zavro.heapInUse(), before);
  });

  test("progress reaches the callback and leaves the result as it is", () => {
    const steps = [];
    const onProgress = (step, done, total) => { steps.push([step, done, total]); return false; };
    const stream = zavro.encode(small.pixels, small.width, small.height, 1, { optimise: "visual", onProgress });
    assert.ok(Buffer.from(stream).equals(readFileSync(encodeCases[5].stream)));
    const encodeSteps = steps.length;
    const image = zavro.decode(stream, { onProgress });
    assert.ok(Buffer.from(image.data).equals(Buffer.from(zavro.decode(stream).data)));
    assert.ok(encodeSteps > 1 && steps.length > encodeSteps, "the encode and the decode both report");
    for (const [step, done, total] of steps) {
      assert.equal(typeof step, "string");
      assert.ok(done >= 0 && done <= total, `${step} ${done} of ${total}`);
    }
  });
});

// RGBA pixels of an RGB or grey image, every alpha `alpha`.
function rgbaOf(image, alpha = 255) {
  const pixels = image.width * image.height;
  const rgba = new Uint8ClampedArray(4 * pixels);
  for (let i = 0; i < pixels; ++i) {
    for (let c = 0; c < 3; ++c) rgba[4 * i + c] = image.pixels[image.channels === 3 ? 3 * i + c : i];
    rgba[4 * i + 3] = alpha;
  }
  return rgba;
}

describe("RGBA, ImageData and a rate target", { timeout: 60_000 }, () => {
  const small = images.coffeeCrop;
  const expected = readFileSync(encodeCases[6].stream);  // coffeeCrop -q 60 -ov

  test("RGBA pixels and an ImageData-like object give the RGB stream", () => {
    const rgba = rgbaOf(small);
    const options = { quality: 60, optimise: "visual" };
    const fromRgba = zavro.encode(new Uint8Array(rgba.buffer), small.width, small.height, 4, options);
    assert.ok(Buffer.from(fromRgba).equals(expected), "RGBA pixels");
    const fromImageData = zavro.encode({ data: rgba, width: small.width, height: small.height }, options);
    assert.ok(Buffer.from(fromImageData).equals(expected), "an ImageData");
  });

  test("a transparent pixel is refused with the program's message for a transparent PNG", () => {
    const rgba = rgbaOf(small);
    rgba[4 * 17 + 3] = 254;
    const png = join(work, "transparent.png");
    writeFileSync(png, pngOf({ width: small.width, height: small.height, channels: 4, pixels: rgba }));
    const message = nativeMessage(["c", png, join(work, "transparent.zavro")]);
    const before = zavro.heapInUse();
    assert.throws(() => zavro.encode(rgba, small.width, small.height, 4), (error) => error.message === message);
    assert.equal(zavro.heapInUse(), before);
  });

  test("targetSize and targetBpp give the program's -size and -bpp streams", () => {
    const cases = [
      { args: ["-size", "400"], options: { targetSize: 400 } },
      { args: ["-bpp", "0.9"], options: { targetBpp: 0.9 } },
      { args: ["-size", "10"], options: { targetSize: 10 } },  // below quality 0: its stream
    ];
    for (const c of cases) {
      const file = join(work, `target${c.args.join("")}.zavro`);
      const run = runNative(["c", ...c.args, files.coffeeCrop, file]);
      assert.equal(run.status, 0, run.output);
      const stream = zavro.encode(small.pixels, small.width, small.height, 3, c.options);
      assert.ok(Buffer.from(stream).equals(readFileSync(file)), c.args.join(" "));
      if (c.options.targetSize) assert.ok(stream.length <= c.options.targetSize || zavro.info(stream).quality === 0);
    }
  });
});

describe("a mistake in a call gets a message of its own", { timeout: 60_000 }, () => {
  const small = images.cameraCrop;
  const { pixels, width, height } = small;
  const rgba = rgbaOf(small);
  const stream = new Uint8Array(readFileSync(encodeCases[0].stream));
  const cases = [
    { name: "RGB pixels said to be RGBA", run: () => zavro.encode(rgba.subarray(0, width * height * 3), width, height, 4), message: /holds 12243 bytes, but 77 x 53 RGBA pixels .* are 16324; that is the size of RGB pixels: pass channels 3/ },
    { name: "RGBA pixels said to be RGB", run: () => zavro.encode(rgba, width, height, 3), message: /that is the size of RGBA pixels: pass channels 4/ },
    { name: "a short buffer", run: () => zavro.encode(pixels.subarray(1), width, height, 1), message: /pixels holds 4080 bytes, but 77 x 53 grey pixels .* are 4081$/ },
    { name: "two channels", run: () => zavro.encode(pixels, width, height, 2), message: /channels must be 1 \(grey\), 3 \(RGB\) or 4 \(RGBA\), not 2/ },
    { name: "quality 150", run: () => zavro.encode(pixels, width, height, 1, { quality: 150 }), message: /quality must be a whole number from 0 to 100 .*, not 150/ },
    { name: "quality 40.5", run: () => zavro.encode(pixels, width, height, 1, { quality: 40.5 }), message: /quality must be a whole number .*, not 40.5/ },
    { name: "an ImageData with short data", run: () => zavro.encode({ data: rgba.subarray(4), width, height }), message: /the ImageData's data holds 16320 bytes, but 77 x 53 RGBA pixels/ },
    { name: "an ImageData with width and height again", run: () => zavro.encode({ data: rgba, width, height }, width, height, 4), message: /encode\(imageData, options\)/ },
    { name: "an ImageData whose data is an Array", run: () => zavro.encode({ data: Array.from(rgba), width, height }), message: /the ImageData's data must be a Uint8ClampedArray or Uint8Array, not an Array/ },
    { name: "pixels that are no typed array", run: () => zavro.encode("pixels", width, height, 1), message: /pixels must be a Uint8Array, a Uint8ClampedArray or an ImageData, not "pixels"/ },
    { name: "a misspelt option", run: () => zavro.encode(pixels, width, height, 1, { qualty: 50 }), message: /unknown option "qualty" \(did you mean quality\?\)/ },
    { name: "an unknown option", run: () => zavro.encode(pixels, width, height, 1, { speed: 4 }), message: /unknown option "speed"; the options are quality, / },
    { name: "a misspelt decode option", run: () => zavro.decode(stream, { alternatefilter: true }), message: /decode: unknown option "alternatefilter" \(did you mean alternateFilter\?\)/ },
    { name: "an unknown optimise mode", run: () => zavro.encode(pixels, width, height, 1, { optimise: "fast" }), message: /optimise must be "none", "visual" \(-ov\) or "mse" \(-or\), not "fast"/ },
    { name: "an effort level out of range", run: () => zavro.encode(pixels, width, height, 1, { effort: 10 }), message: /effort/ },
    { name: "an unknown tuning", run: () => zavro.encode(pixels, width, height, 1, { effort: 3, tuning: "fast" }), message: /tuning must be "visual" or "psnr", not "fast"/ },
    { name: "a tuning without a level", run: () => zavro.encode(pixels, width, height, 1, { tuning: "psnr" }), message: /tuning needs an effort level/ },
    { name: "a negative targetBpp", run: () => zavro.encode(pixels, width, height, 1, { targetBpp: -1 }), message: /targetBpp must be a number of bits per pixel, 0 or more/ },
    { name: "a fractional targetSize", run: () => zavro.encode(pixels, width, height, 1, { targetSize: 10.5 }), message: /targetSize must be a whole number from 0 to/ },
    { name: "a fullChroma that is no boolean", run: () => zavro.encode(pixels, width, height, 1, { fullChroma: "yes" }), message: /fullChroma must be true or false, not "yes"/ },
    { name: "an onProgress that is no function", run: () => zavro.decode(stream, { onProgress: 1 }), message: /onProgress must be a function, not 1/ },
    { name: "a stream that is no Uint8Array", run: () => zavro.decode([90, 69]), message: /decode: the stream must be a Uint8Array, not an Array/ },
    { name: "options that are no object", run: () => zavro.encode(pixels, width, height, 1, 70), message: /options must be an object, not 70/ },
  ];
  const seen = new Set();
  for (const c of cases) {
    test(c.name, () => {
      const before = zavro.heapInUse();
      assert.throws(c.run, (error) => {
        assert.match(error.message, c.message);
        assert.equal(error.status, 1);
        assert.ok(!seen.has(error.message), "a message given to another mistake too");
        seen.add(error.message);
        return true;
      });
      assert.equal(zavro.heapInUse(), before, "memory was left allocated");
    });
  }
});

describe("memory", { timeout: 60_000 }, () => {
  const small = images.coffeeCrop;
  const stream = zavro.encode(small.pixels, small.width, small.height, 3);

  function steady(count, run) {
    run();  // the first call may set up what every later call reuses
    const heap = zavro.heapInUse();
    const memory = zavro.HEAPU8.length;
    for (let i = 0; i < count; ++i) run();
    assert.equal(zavro.heapInUse(), heap, "bytes in use grew");
    assert.equal(zavro.HEAPU8.length, memory, "the module's memory grew");
  }

  test("1,000 decodes do not grow the heap", () => {
    steady(1000, () => zavro.decode(stream));
  });

  test("1,000 failed decodes and header reads do not grow the heap", () => {
    const bad = stream.slice(0, 9);
    bad[0] = 0;
    steady(1000, () => {
      assert.throws(() => zavro.decode(bad));
      assert.throws(() => zavro.info(bad));
    });
  });

  test("100 encodes, plain and cancelled, do not grow the heap", () => {
    steady(100, () => {
      zavro.encode(small.pixels, small.width, small.height, 3, { quality: 60 });
      assert.throws(() => zavro.encode(small.pixels, small.width, small.height, 3, { onProgress: () => true }));
    });
  });
});

describe("loading", { timeout: 60_000 }, () => {
  test("the factory also takes the wasm bytes", async () => {
    const other = await loadModule({ wasmBinary: readFileSync(join(wasmDir, "zavro.wasm")) });
    assert.equal(other.version(), zavro.version());
    assert.match(other.version(), /^\d+\.\d+\.\d+$/);
    const image = other.decode(new Uint8Array(readFileSync(encodeCases[0].stream)));
    assert.equal(image.width, camera.width);
  });
});

function writeTemp(name, bytes) {
  const file = join(work, name);
  writeFileSync(file, bytes);
  return file;
}
