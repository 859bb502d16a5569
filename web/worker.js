// The page's codec worker: loads the WebAssembly module and runs every
// encode and decode off the page's thread, reporting progress as it goes.
//
// Messages in:
//   {type: "encode", id, pixels, width, height, channels, options, alternateFilter, cancel}
//   {type: "decode", id, bytes, alternateFilter, cancel}
// cancel is an Int32Array over a SharedArrayBuffer (or null): the page sets
// its first element to 1 and the next progress callback stops the run.
// Messages out:
//   {type: "ready", defaults, version}
//   {type: "progress", id, step, done, total}
//   {type: "encoded", id, stream, quality, target, encodeMs, decodeMs, decoded, psnr}
//   {type: "decoded", id, name, info, decoded, decodeMs}
//   {type: "error", id, message, cancelled}
import createZavro from "./zavro.mjs";

const ZAVRO_CANCELLED = 8;
const zavro = await createZavro();

// The progress handler of one run: reports at most every 50 ms and tells
// the library to stop once the page has asked to cancel.
function progressFor(id, cancel) {
  let last = 0;
  return (step, done, total) => {
    const now = performance.now();
    if (now - last > 50 || done === total) {
      last = now;
      postMessage({ type: "progress", id, step, done, total });
    }
    return cancel !== null && Atomics.load(cancel, 0) !== 0;
  };
}

// Peak signal-to-noise ratio over all samples, as zavro_psnr computes it:
// original has 1 or 3 channels, decoded is the RGBA of the decoded image.
function psnr(original, channels, decoded) {
  if (channels === 4) {  // an opaque RGBA original: its RGB samples
    const rgb = new Uint8Array(original.length / 4 * 3);
    for (let i = 0, j = 0; i < original.length; i += 4, j += 3) rgb.set(original.subarray(i, i + 3), j);
    return psnr(rgb, 3, decoded);
  }
  let squaredError = 0;
  for (let i = 0; i < original.length; ++i) {
    const pixel = channels === 3 ? (i / 3) | 0 : i;
    const d = original[i] - decoded[4 * pixel + (channels === 3 ? i % 3 : 0)];
    squaredError += d * d;
  }
  if (squaredError === 0) return Infinity;
  return 10 * Math.log10((255 * 255 * original.length) / squaredError);
}

function encode(message) {
  const { id, pixels, width, height, channels, options, alternateFilter, cancel } = message;
  const onProgress = progressFor(id, cancel);
  let start = performance.now();
  const stream = zavro.encode(pixels, width, height, channels, { ...options, onProgress });
  const encodeMs = performance.now() - start;
  start = performance.now();
  const decoded = zavro.decodeToImageData(stream, { alternateFilter, onProgress });
  const decodeMs = performance.now() - start;
  postMessage({
    type: "encoded", id, stream, encodeMs, decodeMs, decoded,
    quality: zavro.info(stream).quality, target: options.targetSize || 0,
    psnr: psnr(pixels, channels, decoded.data),
  }, [stream.buffer]);
}

function decode(message) {
  const { id, bytes, name, alternateFilter, cancel } = message;
  const info = zavro.info(bytes);
  const start = performance.now();
  const decoded = zavro.decodeToImageData(bytes, { alternateFilter, onProgress: progressFor(id, cancel) });
  const decodeMs = performance.now() - start;
  postMessage({ type: "decoded", id, name, info, decoded, decodeMs });
}

onmessage = (event) => {
  const message = event.data;
  try {
    if (message.type === "encode") encode(message);
    else if (message.type === "decode") decode(message);
  } catch (error) {
    postMessage({
      type: "error", id: message.id, message: error.message,
      cancelled: error.status === ZAVRO_CANCELLED,
    });
  }
};

postMessage({ type: "ready", defaults: zavro.encodeDefaults(), version: zavro.version() });
