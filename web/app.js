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
  decoded: $("decoded"),
};

let worker = null;
let nextId = 1;
let running = null;  // {id, cancel} of the run in the worker
let source = null;   // {name, pixels, width, height, channels} of the image on show
let downloadUrl = null;

// data-runs counts the runs that have ended (done, error or cancelled).
function setStatus(state, text) {
  ui.status.dataset.state = state;
  ui.status.textContent = text;
  if (state === "done" || state === "error" || state === "cancelled")
    ui.status.dataset.runs = String(Number(ui.status.dataset.runs || 0) + 1);
}

function clearResults() {
  for (const cell of [ui.size, ui.bpp, ui.psnr, ui.encodeTime, ui.decodeTime]) cell.textContent = "–";
  delete ui.size.dataset.bytes;
  ui.download.hidden = true;
}

function formatMs(ms) {
  return ms < 1000 ? `${ms.toFixed(0)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

function drawImageData(canvas, imageData) {
  canvas.width = imageData.width;
  canvas.height = imageData.height;
  canvas.getContext("2d").putImageData(imageData, 0, 0);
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
    ui.progress.max = Math.max(1, message.total);
    ui.progress.value = message.done;
    ui.step.textContent = `${message.step}: ${message.done} of ${message.total}`;
    return;
  }
  finishRun();
  if (message.type === "encoded") showEncoded(message);
  else if (message.type === "decoded") showDecoded(message);
  else if (message.type === "error") {
    if (message.cancelled) setStatus("cancelled", "Cancelled.");
    else setStatus("error", `Error: ${message.message}`);
  }
}

function startRun(message, transfer, text) {
  const id = nextId++;
  const cancel = self.crossOriginIsolated ? new Int32Array(new SharedArrayBuffer(4)) : null;
  running = { id, cancel, reported: false };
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

// Binary PGM (P5) and PPM (P6) with 8-bit samples; browsers do not read them.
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
  if (maxval !== 255 || width <= 0 || height <= 0) throw new Error("Input not PGM/PPM image.");
  pos += 1;  // the single whitespace after the header
  const length = width * height * channels;
  if (bytes.length - pos < length) throw new Error("Corrupt input file.");
  return { width, height, channels, pixels: bytes.slice(pos, pos + length) };
}

const isPnm = (bytes) => bytes[0] === 0x50 && (bytes[1] === 0x35 || bytes[1] === 0x36);

// Decodes a PNG or JPEG with the browser, as the file holds it (no colour
// management), alpha dropped; an image whose pixels are all grey becomes a
// one-channel image, as a PGM would be.
async function browserImage(file) {
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  const rgba = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const pixels = bitmap.width * bitmap.height;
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
  for (let i = 0; i < image.width * image.height; ++i) {
    for (let c = 0; c < 3; ++c) rgba[4 * i + c] = image.pixels[i * image.channels + (image.channels === 3 ? c : 0)];
    rgba[4 * i + 3] = 255;
  }
  drawImageData(ui.original, new ImageData(rgba, image.width, image.height));
  ui.originalFigure.hidden = false;
}

async function openFile(file) {
  if (!worker || ui.status.dataset.state === "loading") return;
  if (running) cancelRun();
  clearResults();
  const bytes = new Uint8Array(await file.arrayBuffer());
  const base = file.name.replace(/\.[^.]*$/, "") || "image";
  if (/\.zavro$/i.test(file.name)) return openStream(base, bytes);
  let image;
  try {
    image = isPnm(bytes) ? parsePnm(bytes) : await browserImage(file);
  } catch (error) {
    if (!isPnm(bytes)) return openStream(base, bytes);  // perhaps a stream without its extension
    setStatus("error", `Error: ${error.message}`);
    return;
  }
  source = { name: base, ...image };
  ui.imageInfo.textContent = `${image.width} × ${image.height}, ${image.channels === 1 ? "grey" : "colour"}`;
  showOriginal(source);
  encodeSource();
}

function openStream(name, bytes) {
  source = null;
  ui.originalFigure.hidden = true;
  ui.size.textContent = `${bytes.length.toLocaleString("en")} bytes`;
  ui.size.dataset.bytes = String(bytes.length);
  startRun({ type: "decode", bytes, name }, [], `Decoding ${name}.zavro…`);
}

function encodeSource() {
  if (!source) return;
  const colour = source.channels === 3;
  const options = {
    quality: Number(ui.quality.value),
    optimise: ui.mode.value,
    fullChroma: colour && ui.fullChroma.checked,
  };
  const pixels = source.pixels.slice();
  const mode = ui.mode.options[ui.mode.selectedIndex].text;
  startRun({ type: "encode", pixels, width: source.width, height: source.height, channels: source.channels, options },
    [pixels.buffer], `Compressing at quality ${options.quality}, ${mode}…`);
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
  drawImageData(ui.decoded, message.decoded);
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = URL.createObjectURL(new Blob([message.stream], { type: "application/octet-stream" }));
  ui.download.href = downloadUrl;
  ui.download.download = `${source.name}.zavro`;
  ui.download.hidden = false;
  setStatus("done", `Compressed ${source.width} × ${source.height} into ${bytes.toLocaleString("en")} bytes.`);
}

function showDecoded(message) {
  const { info } = message;
  const kind = info.chroma === "grey" ? "grey" : info.chroma === "full" ? "colour, full chroma" : "colour, 4:2:0";
  const optimised = info.optimised ? (info.mse ? ", optimised (-or)" : ", optimised (-ov)") : "";
  ui.imageInfo.textContent = `${info.width} × ${info.height}, ${kind}, quality ${info.quality}${optimised}`;
  ui.bpp.textContent = (8 * Number(ui.size.dataset.bytes) / (info.width * info.height)).toFixed(4);
  ui.decodeTime.textContent = formatMs(message.decodeMs);
  drawImageData(ui.decoded, message.decoded);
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
ui.quality.addEventListener("input", () => { ui.qualityValue.textContent = ui.quality.value; });
ui.encode.addEventListener("click", encodeSource);
ui.cancel.addEventListener("click", cancelRun);

startWorker();
