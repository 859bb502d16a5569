// The page: reads an image or a .zavro file, hands the work to the codec
// worker (worker.js) and shows what comes back.
const $ = (id) => document.getElementById(id);
const ui = {
  drop: $("drop"), file: $("file"), quality: $("quality"), qualityValue: $("quality-value"),
  mode: $("mode"), fullChroma: $("full-chroma"), alternateFilter: $("alternate-filter"),
  encode: $("encode"), status: $("status"), work: $("work"), progress: $("progress"),
  step: $("step"), cancel: $("cancel"), imageInfo: $("image-info"), size: $("size"),
  bpp: $("bpp"), psnr: $("psnr"), encodeTime: $("encode-time"), decodeTime: $("decode-time"),
  download: $("download"), original: $("original"), originalFigure: $("original-figure"),
  decoded: $("decoded"), downloadPng: $("download-png"), targetSize: $("target-size"),
  qualityUsed: $("quality-used"), zoom: $("zoom"), images: $("images"),
};

let worker = null;
let nextId = 1;
let running = null;  // {id, cancel} of the run in the worker
let source = null;   // {name, pixels, width, height, channels} of the image on show
let downloadUrl = null;
let pngUrl = null;
let pendingEncode = false;  // an encode asked for while a run was being cancelled
let encodeTimer = 0;        // the debounced re-encode of a settings change
const kReencodeDelayMs = 300;

// data-runs counts the runs that have ended (done, error or cancelled).
function setStatus(state, text) {
  ui.status.dataset.state = state;
  ui.status.textContent = text;
  if (state === "done" || state === "error" || state === "cancelled")
    ui.status.dataset.runs = String(Number(ui.status.dataset.runs || 0) + 1);
}

function clearResults() {
  for (const cell of [ui.size, ui.bpp, ui.qualityUsed, ui.psnr, ui.encodeTime, ui.decodeTime]) cell.textContent = "–";
  delete ui.size.dataset.bytes;
  ui.download.hidden = true;
  ui.downloadPng.hidden = true;
}

// Nothing of an earlier file stays on show: its pictures, its description
// and what "Compress again" would compress.
function clearPictures() {
  source = null;
  ui.encode.disabled = true;
  ui.imageInfo.textContent = "–";
  ui.originalFigure.hidden = true;
  for (const canvas of [ui.original, ui.decoded]) {
    canvas.width = 0;
    canvas.height = 0;
  }
}

function formatMs(ms) {
  return ms < 1000 ? `${ms.toFixed(0)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

function drawImageData(canvas, imageData) {
  canvas.width = imageData.width;
  canvas.height = imageData.height;
  canvas.getContext("2d").putImageData(imageData, 0, 0);
  applyZoom();
}

// 1:1 shows each image pixel on one device pixel; else the pictures fit
// the page.
function applyZoom() {
  const actual = ui.zoom.checked;
  ui.images.classList.toggle("actual", actual);
  for (const canvas of [ui.original, ui.decoded])
    canvas.style.width = actual ? `${canvas.width / (window.devicePixelRatio || 1)}px` : "";
}

function formatSeconds(seconds) {
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))} s`;
  const minutes = Math.floor(seconds / 60);
  return `${minutes} min ${Math.round(seconds - 60 * minutes)} s`;
}

// ---- the worker -------------------------------------------------------------

function startWorker() {
  worker = new Worker("worker.js", { type: "module" });
  worker.onmessage = (event) => onWorkerMessage(event.data);
  worker.onerror = (event) => {
    setStatus("error", `The codec could not be loaded: ${event.message || "worker error"}`);
  };
}

function onWorkerMessage(message) {
  if (message.type === "ready") {
    if (ui.status.dataset.state === "loading") {
      const d = message.defaults;
      ui.quality.value = d.quality;
      ui.qualityValue.textContent = d.quality;
      ui.fullChroma.checked = d.fullChroma;
      setStatus("ready", `Codec ${message.version} ready. Choose an image.`);
    }
    return;
  }
  if (!running || message.id !== running.id) return;  // a run that was cancelled
  if (message.type === "progress") {
    running.reported = true;
    showProgress(message);
    return;
  }
  const load = running.load;
  const unknownFile = running.unknownFile;
  finishRun();
  if (pendingEncode) {  // the run was cancelled for a newer encode
    pendingEncode = false;
    encodeSource();
    return;
  }
  if (message.type === "encoded") showEncoded(message);
  else if (message.type === "decoded") showDecoded(message);
  else if (message.type === "error") {
    if (message.cancelled) {
      setStatus("cancelled", "Cancelled.");
    } else if (unknownFile) {
      // Neither the browser nor the codec could read it.
      clearPictures();
      setStatus("error", `Error: ${unknownFile} is not an image this browser can read (PNG, JPEG, PGM or PPM), nor a ZAVRO stream.`);
    } else {
      // A file the codec refuses (a transparent PNG) is not kept on show.
      if (load) clearPictures();
      setStatus("error", `Error: ${message.message}`);
    }
  }
}

// Percent of the step, and the time it still needs at the rate so far.
function showProgress(message) {
  const now = performance.now();
  if (running.step !== message.step || message.done < running.lastDone) {
    running.step = message.step;
    running.stepStart = now;
  }
  running.lastDone = message.done;
  const fraction = message.total > 0 ? message.done / message.total : 0;
  ui.progress.max = Math.max(1, message.total);
  ui.progress.value = message.done;
  const percent = Math.floor(100 * fraction);
  ui.step.dataset.percent = String(percent);
  let text = `${message.step}: ${percent}%`;
  const elapsed = (now - running.stepStart) / 1000;
  if (fraction > 0 && fraction < 1 && elapsed > 0.5) text += `, about ${formatSeconds(elapsed * (1 - fraction) / fraction)} left`;
  ui.step.textContent = text;
}

function startRun(message, transfer, text, details = {}) {
  const id = nextId++;
  const cancel = self.crossOriginIsolated ? new Int32Array(new SharedArrayBuffer(4)) : null;
  running = { id, cancel, reported: false, ...details };
  ui.progress.removeAttribute("value");  // indeterminate until the first report
  ui.step.textContent = "";
  ui.work.hidden = false;
  ui.encode.disabled = true;
  document.body.classList.add("working");  // the results on show are of the run before
  setStatus("working", text);
  worker.postMessage({ ...message, id, cancel, alternateFilter: ui.alternateFilter.checked }, transfer);
}

function finishRun() {
  running = null;
  document.body.classList.remove("working");
  ui.work.hidden = true;
  ui.encode.disabled = source === null;
}

// Cancelling goes through the library's progress callback when the page is
// cross-origin isolated (scripts/serve-web.sh serves it so) and the run has
// reported progress (encodes do, and decodes of optimised streams). Else,
// without shared memory or a callback that is called, the worker is
// stopped and replaced.
function cancelRun() {
  if (!running) return;
  if (running.cancel && running.reported) {
    Atomics.store(running.cancel, 0, 1);
    ui.step.textContent = "cancelling…";
    return;
  }
  worker.terminate();
  finishRun();
  startWorker();
  setStatus("cancelled", "Cancelled: the codec worker was stopped and started again.");
}

// ---- reading files ----------------------------------------------------------

// Binary PGM (P5) and PPM (P6), read as the program reads them (browsers do
// not read them): any maximum value from 1 to 65535, two bytes a sample
// (most significant first) above 255, samples scaled to 8 bits as value x
// 255 / maximum rounded; a short body is coded with zeros for the missing
// samples (image.samplesRead says how many were there).
function parsePnm(bytes) {
  let pos = 2;
  const next = () => {
    for (;;) {
      while (pos < bytes.length && /\s/.test(String.fromCharCode(bytes[pos]))) ++pos;
      if (bytes[pos] !== 0x23) break;  // '#': a comment to the end of the line
      while (pos < bytes.length && bytes[pos] !== 0x0a && bytes[pos] !== 0x0d) ++pos;
    }
    const start = pos;
    while (pos < bytes.length && bytes[pos] >= 0x30 && bytes[pos] <= 0x39) ++pos;
    if (pos === start) throw new Error("Corrupt input file.");
    return Number(new TextDecoder().decode(bytes.subarray(start, pos)));
  };
  const channels = bytes[1] === 0x35 ? 1 : 3;
  const width = next(), height = next(), maxval = next();
  if (maxval < 1 || maxval > 65535) throw new Error("Corrupt input file.");
  if (width > 65535 || height > 65535) throw new Error("Image too large.");
  pos += 1;  // the single whitespace after the header
  const length = width * height * channels;
  const sampleBytes = maxval > 255 ? 2 : 1;
  const available = Math.min(length, Math.floor(Math.max(0, bytes.length - pos) / sampleBytes));
  let pixels;
  if (maxval === 255) {
    pixels = new Uint8Array(length);
    pixels.set(bytes.subarray(pos, pos + available));
  } else {
    pixels = new Uint8Array(length);
    for (let i = 0; i < available; ++i) {
      const at = pos + sampleBytes * i;
      const value = Math.min(maxval, sampleBytes === 2 ? bytes[at] * 256 + bytes[at + 1] : bytes[at]);
      pixels[i] = Math.floor((2 * 255 * value + maxval) / (2 * maxval));
    }
  }
  return { width, height, channels, pixels, samplesRead: available, samplesExpected: length };
}

const isPnm = (bytes) => bytes[0] === 0x50 && (bytes[1] === 0x35 || bytes[1] === 0x36);

// Decodes a PNG or JPEG with the browser, as the file holds it (no colour
// management); an image whose pixels are all grey becomes a one-channel
// image, as a PGM would be. An alpha of 255 everywhere is dropped; any other
// keeps the RGBA pixels, which the codec refuses with its message, as the
// program refuses such a PNG.
async function browserImage(file) {
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  const rgba = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const pixels = bitmap.width * bitmap.height;
  let opaque = true;
  for (let i = 0; i < pixels && opaque; ++i) opaque = rgba[4 * i + 3] === 255;
  if (!opaque) return { width: bitmap.width, height: bitmap.height, channels: 4, pixels: new Uint8Array(rgba.buffer) };
  let grey = true;
  for (let i = 0; i < pixels && grey; ++i)
    grey = rgba[4 * i] === rgba[4 * i + 1] && rgba[4 * i] === rgba[4 * i + 2];
  const channels = grey ? 1 : 3;
  const out = new Uint8Array(pixels * channels);
  for (let i = 0; i < pixels; ++i)
    for (let c = 0; c < channels; ++c) out[i * channels + c] = rgba[4 * i + c];
  return { width: bitmap.width, height: bitmap.height, channels, pixels: out };
}

function showOriginal(image) {
  const rgba = new Uint8ClampedArray(image.width * image.height * 4);
  const c0 = image.channels === 1 ? 0 : 1;  // grey repeats its one sample
  for (let i = 0; i < image.width * image.height; ++i) {
    for (let c = 0; c < 3; ++c) rgba[4 * i + c] = image.pixels[i * image.channels + c * c0];
    rgba[4 * i + 3] = image.channels === 4 ? image.pixels[4 * i + 3] : 255;
  }
  drawImageData(ui.original, new ImageData(rgba, image.width, image.height));
  ui.originalFigure.hidden = false;
}

async function openFile(file) {
  if (!worker || ui.status.dataset.state === "loading") return;
  if (running) cancelRun();
  pendingEncode = false;
  clearTimeout(encodeTimer);
  clearResults();
  clearPictures();
  const bytes = new Uint8Array(await file.arrayBuffer());
  const base = file.name.replace(/\.[^.]*$/, "") || "image";
  if (/\.zavro$/i.test(file.name)) return openStream(base, bytes);
  let image;
  try {
    image = isPnm(bytes) ? parsePnm(bytes) : await browserImage(file);
  } catch (error) {
    // Perhaps a stream without its extension; if not, the file is no image
    // this browser can read.
    if (!isPnm(bytes)) return openStream(base, bytes, file.name);
    setStatus("error", `Error: ${error.message}`);
    return;
  }
  source = { name: base, ...image };
  let description = `${image.width} × ${image.height}, ${image.channels === 1 ? "grey" : "colour"}`;
  if (image.samplesRead < image.samplesExpected)
    description += ` (input ends early: ${image.samplesRead} of ${image.samplesExpected} samples read; the rest are coded as zeros)`;
  ui.imageInfo.textContent = description;
  showOriginal(source);
  encodeSource(true);
}

// unknownFile: the name of a file that was not read as an image, or "".
function openStream(name, bytes, unknownFile = "") {
  ui.size.textContent = `${bytes.length.toLocaleString("en")} bytes`;
  ui.size.dataset.bytes = String(bytes.length);
  startRun({ type: "decode", bytes, name }, [], `Decoding ${unknownFile || name + ".zavro"}…`,
    { unknownFile, name });
}

// The size target in bytes, 0 for none; null when the field holds no
// whole number.
function targetSize() {
  const text = ui.targetSize.value.trim();
  if (text === "") return 0;
  const value = Number(text);
  return Number.isInteger(value) && value >= 0 ? value : null;
}

// load: the encode of a file just opened (a refusal then clears it).
function encodeSource(load = false) {
  if (!source) return;
  const colour = source.channels !== 1;
  const target = targetSize();
  if (target === null) {
    setStatus("error", "Error: the size target must be a whole number of bytes (empty for none).");
    return;
  }
  const options = {
    quality: Number(ui.quality.value),
    optimise: ui.mode.value,
    fullChroma: colour && ui.fullChroma.checked,
  };
  if (target > 0) options.targetSize = target;
  const pixels = source.pixels.slice();
  const mode = ui.mode.options[ui.mode.selectedIndex].text;
  const what = target > 0 ? `the best quality within ${target.toLocaleString("en")} bytes` : `quality ${options.quality}`;
  startRun({ type: "encode", pixels, width: source.width, height: source.height, channels: source.channels, options },
    [pixels.buffer], `Compressing at ${what}, ${mode}…`, { load, target });
}

// A settings change: a new encode shortly after the last change, the run
// under way (of older settings) cancelled.
function scheduleEncode() {
  clearTimeout(encodeTimer);
  if (!source) return;
  encodeTimer = setTimeout(() => {
    if (!source) return;
    if (running) {
      pendingEncode = true;
      cancelRun();           // may end the run at once (the worker replaced)
      if (running) return;   // it ends through its callback; the encode follows
      pendingEncode = false;
    }
    encodeSource();
  }, kReencodeDelayMs);
}

// ---- results ----------------------------------------------------------------

function showEncoded(message) {
  const pixels = source.width * source.height;
  const bytes = message.stream.length;
  ui.size.textContent = `${bytes.toLocaleString("en")} bytes`;
  ui.size.dataset.bytes = String(bytes);
  ui.bpp.textContent = (8 * bytes / pixels).toFixed(4);
  ui.psnr.textContent = Number.isFinite(message.psnr) ? `${message.psnr.toFixed(3)} dB` : "inf (identical)";
  ui.encodeTime.textContent = formatMs(message.encodeMs);
  ui.decodeTime.textContent = formatMs(message.decodeMs);
  ui.qualityUsed.textContent = String(message.quality);
  drawImageData(ui.decoded, message.decoded);
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = URL.createObjectURL(new Blob([message.stream], { type: "application/octet-stream" }));
  ui.download.href = downloadUrl;
  ui.download.download = `${source.name}.zavro`;
  ui.download.hidden = false;
  offerPng(source.name);
  let text = `Compressed ${source.width} × ${source.height} into ${bytes.toLocaleString("en")} bytes`;
  if (message.target > 0)
    text += bytes <= message.target ? `, quality ${message.quality}: the best within the size target`
      : `: even quality 0 is above the size target of ${message.target.toLocaleString("en")} bytes`;
  setStatus("done", `${text}.`);
}

// The decoded picture as a PNG file, once the canvas has made it.
function offerPng(name) {
  const canvas = ui.decoded;
  canvas.toBlob((blob) => {
    if (!blob || canvas !== ui.decoded || running) return;
    if (pngUrl) URL.revokeObjectURL(pngUrl);
    pngUrl = URL.createObjectURL(blob);
    ui.downloadPng.href = pngUrl;
    ui.downloadPng.download = `${name}.decoded.png`;
    ui.downloadPng.hidden = false;
  }, "image/png");
}

function showDecoded(message) {
  const { info } = message;
  const kind = info.chroma === "grey" ? "grey" : info.chroma === "full" ? "colour, full chroma" : "colour, 4:2:0";
  const optimised = info.optimised ? (info.mse ? ", optimised (-or)" : ", optimised (-ov)") : "";
  ui.imageInfo.textContent = `${info.width} × ${info.height}, ${kind}, quality ${info.quality}${optimised}`;
  ui.bpp.textContent = (8 * Number(ui.size.dataset.bytes) / (info.width * info.height)).toFixed(4);
  ui.qualityUsed.textContent = String(info.quality);
  ui.decodeTime.textContent = formatMs(message.decodeMs);
  drawImageData(ui.decoded, message.decoded);
  offerPng(message.name);
  setStatus("done", `Decoded a ${info.width} × ${info.height} ZAVRO stream.`);
}

// ---- wiring -----------------------------------------------------------------

ui.file.addEventListener("change", () => {
  if (ui.file.files.length) openFile(ui.file.files[0]);
  ui.file.value = "";
});
// A file dropped anywhere on the page is opened, not navigated to.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  ui.drop.classList.add("over");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) ui.drop.classList.remove("over");
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  ui.drop.classList.remove("over");
  if (event.dataTransfer.files.length) openFile(event.dataTransfer.files[0]);
});
ui.quality.addEventListener("input", () => {
  ui.qualityValue.textContent = ui.quality.value;
  if (targetSize() === 0) scheduleEncode();  // with a size target the quality is the search's
});
ui.targetSize.addEventListener("input", scheduleEncode);
ui.zoom.addEventListener("change", applyZoom);
ui.encode.addEventListener("click", encodeSource);
ui.cancel.addEventListener("click", cancelRun);

startWorker();
