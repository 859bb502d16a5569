// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core (npm ci), against scripts/serve-web.sh on 127.0.0.1. The
// page compresses camera.pgm given as a PNG into the program's stream, shows
// the program's decode of it, cancels a long run and views a .zavro file; it
// reads files as the program does (a 16-bit PPM, a transparent PNG refused),
// says when a file is no image, re-encodes when the quality or the size
// target changes, zooms to 1:1 and offers the decoded PNG.
// Screenshots and the files used go to out/web-test/.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { buildDir, crop, onPath, outputFolder, pngOf, readPng, readPnm, root, runNative, sample } from "./helpers.mjs";

const chromiumPath = onPath("chromium");
const playwrightPath = join(root, "node_modules", "playwright-core", "index.mjs");
const skip = !chromiumPath ? "chromium is not installed"
  : !existsSync(playwrightPath) ? "playwright-core is not installed (npm ci)" : false;

const out = outputFolder("web-test");
const chromiumFlags = [
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--no-first-run", "--disable-quic",
];

// Starts a server that prints the address it listens on; `url` resolves to
// the page's URL once it does.
function startServer(command, args, pattern) {
  const server = spawn(command, args, { cwd: root, stdio: ["ignore", "pipe", "pipe"] });
  const url = new Promise((resolve, reject) => {
    let text = "";
    server.stdout.on("data", (data) => {
      text += data;
      const match = pattern.exec(text);
      if (match) resolve(`http://127.0.0.1:${match[1]}/`);
    });
    server.stderr.resume();
    server.on("exit", (code) => reject(new Error(`${command} ${args.join(" ")} ended with status ${code}`)));
  });
  return { server, url };
}

// scripts/serve-web.sh, which builds the page and serves it cross-origin
// isolated.
const serveWeb = () => startServer("bash", ["scripts/serve-web.sh", "0"], /Serving \S+ on http:\/\/127\.0\.0\.1:(\d+)\//);
// Python's plain static server, on the page that serve-web.sh built.
const plainServer = () => startServer("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", "build-wasm"],
  /port (\d+)/);

async function launch() {
  const { chromium } = await import(playwrightPath);
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumFlags });
}

// Opens the page and waits until its codec is ready; errors collects what
// the page reports as errors.
async function openPage(browser, url, errors) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(30_000);
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });
  await page.goto(url);
  await page.waitForSelector('#status[data-state="ready"]');
  return page;
}

function nativeFiles(name, image) {
  const stream = join(out, `${name}.zavro`);
  const decoded = join(out, `${name}.native.${image.endsWith(".pgm") ? "pgm" : "ppm"}`);
  for (const args of [["c", sample(image), stream], ["d", stream, decoded]]) {
    const run = runNative(args);
    assert.equal(run.status, 0, run.output);
  }
  return { stream, decoded: readPnm(decoded) };
}

// The RGB (or, for a grey image, the R) samples of a canvas.
async function canvasSamples(page, id, channels) {
  const base64 = await page.evaluate(({ id, channels }) => {
    const canvas = document.getElementById(id);
    const rgba = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const pixels = canvas.width * canvas.height;
    let text = "";
    for (let i = 0; i < pixels; ++i)
      for (let c = 0; c < channels; ++c) text += String.fromCharCode(rgba[4 * i + c]);
    return btoa(text);
  }, { id, channels });
  return Buffer.from(base64, "base64");
}

async function canvasSize(page, id) {
  return page.evaluate((id) => [document.getElementById(id).width, document.getElementById(id).height], id);
}

// Does what act() starts and waits until the page reports the run's end.
async function finishedRun(page, act) {
  const runs = await page.evaluate(() => Number(document.getElementById("status").dataset.runs || 0));
  await act();
  await page.waitForFunction((runs) => Number(document.getElementById("status").dataset.runs || 0) > runs, runs);
  return page.evaluate(() => document.getElementById("status").dataset.state);
}

describe("the page in chromium", { skip, timeout: 120_000 }, () => {
  let browser, page, server;
  const errors = [];

  before(async () => {
    const served = serveWeb();
    server = served.server;
    const url = await served.url;
    browser = await launch();
    page = await openPage(browser, url, errors);
  });

  after(async () => {
    await browser?.close();
    server?.kill();
  });

  test("is cross-origin isolated and loads the codec without errors", async () => {
    assert.equal(await page.evaluate(() => self.crossOriginIsolated), true);
    assert.deepEqual(errors, []);
  });

  test("compresses camera.pgm given as a PNG into the program's stream and shows its decode", async () => {
    const camera = readPnm(sample("camera.pgm"));
    const png = join(out, "camera.png");
    writeFileSync(png, pngOf(camera));
    const expected = nativeFiles("camera", "camera.pgm");

    const state = await finishedRun(page, () => page.setInputFiles("#file", png));
    assert.equal(state, "done", await page.textContent("#status"));
    const stream = readFileSync(expected.stream);
    assert.equal(Number(await page.getAttribute("#size", "data-bytes")), stream.length);

    assert.deepEqual(await canvasSize(page, "original"), [camera.width, camera.height]);
    assert.ok((await canvasSamples(page, "original", 1)).equals(Buffer.from(camera.pixels)), "the original differs");
    assert.deepEqual(await canvasSize(page, "decoded"), [camera.width, camera.height]);
    assert.ok((await canvasSamples(page, "decoded", 1)).equals(Buffer.from(expected.decoded.pixels)),
      "the decoded canvas differs from the program's decode");

    // The PSNR the page shows is the one zavro_psnr prints.
    const report = execFileSync(join(buildDir, "zavro_psnr"),
      [sample("camera.pgm"), join(out, "camera.native.pgm"), expected.stream], { encoding: "utf8" });
    assert.equal(await page.textContent("#psnr"), `${/PSNR ([\d.]+) dB/.exec(report)[1]} dB`);

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    assert.equal(download.suggestedFilename(), "camera.zavro");
    const saved = join(out, "camera.page.zavro");
    await download.saveAs(saved);
    assert.ok(readFileSync(saved).equals(stream), "the downloaded stream differs from the program's");

    await page.screenshot({ path: join(out, "page-encode.png"), fullPage: true });
  });

  test("cancels a long encode through the progress callback", async () => {
    await page.selectOption("#mode", "visual");
    const state = await finishedRun(page, async () => {
      await page.click("#encode");
      await page.waitForFunction(() => document.getElementById("progress").value > 0);
      // Percent of the step, then the time it still needs.
      await page.waitForFunction(() => /^.+: \d+%, about \d+ (s|min \d+ s) left$/.test(document.getElementById("step").textContent));
      const percent = Number(await page.getAttribute("#step", "data-percent"));
      assert.ok(percent >= 0 && percent < 100, String(percent));
      await page.screenshot({ path: join(out, "page-progress.png"), fullPage: true });
      await page.click("#cancel");
    });
    assert.equal(state, "cancelled");
    assert.equal(await page.textContent("#status"), "Cancelled.");  // the library stopped, not the worker
    assert.equal(await page.isHidden("#work"), true);
    await page.selectOption("#mode", "none");
  });

  test("views a .zavro file as the program decodes it", async () => {
    const expected = nativeFiles("coffee", "coffee.ppm");
    const state = await finishedRun(page, () => page.setInputFiles("#file", expected.stream));
    assert.equal(state, "done", await page.textContent("#status"));
    assert.equal(Number(await page.getAttribute("#size", "data-bytes")), readFileSync(expected.stream).length);
    assert.equal(await page.textContent("#image-info"),
      `${expected.decoded.width} × ${expected.decoded.height}, colour, 4:2:0, quality 40`);
    assert.equal(await page.isHidden("#original-figure"), true);
    assert.equal(await page.isHidden("#download"), true);
    assert.deepEqual(await canvasSize(page, "decoded"), [expected.decoded.width, expected.decoded.height]);
    assert.ok((await canvasSamples(page, "decoded", 3)).equals(Buffer.from(expected.decoded.pixels)),
      "the decoded canvas differs from the program's decode");
    await page.screenshot({ path: join(out, "page-view.png"), fullPage: true });

    // The decoded picture as a PNG: the program's pixels.
    await page.waitForSelector("#download-png:not([hidden])");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-png")]);
    assert.equal(download.suggestedFilename(), "coffee.decoded.png");
    const saved = join(out, "coffee.page.decoded.png");
    await download.saveAs(saved);
    const png = readPng(readFileSync(saved));
    assert.deepEqual([png.width, png.height, png.alpha], [expected.decoded.width, expected.decoded.height, true]);
    assert.ok(Buffer.from(png.pixels).equals(Buffer.from(expected.decoded.pixels)), "the PNG differs from the program's decode");

    // 1:1: the 600-pixel picture, fitted to a 500-pixel window, is shown
    // pixel for pixel.
    await page.setViewportSize({ width: 500, height: 900 });
    const shown = () => page.evaluate(() => document.getElementById("decoded").clientWidth);
    assert.ok(await shown() < expected.decoded.width, "the picture fits the page");
    await page.check("#zoom");
    assert.equal(await shown(), expected.decoded.width);
    await page.screenshot({ path: join(out, "page-zoom.png"), fullPage: true });
    await page.uncheck("#zoom");
    assert.ok(await shown() < expected.decoded.width);
    await page.setViewportSize({ width: 1280, height: 900 });
    assert.deepEqual(errors, []);
  });

  test("a file the browser cannot read clears the last picture and says so", async () => {
    const bad = join(out, "notes.heic");
    writeFileSync(bad, "not an image at all\n");
    const state = await finishedRun(page, () => page.setInputFiles("#file", bad));
    assert.equal(state, "error");
    assert.equal(await page.textContent("#status"),
      "Error: notes.heic is not an image this browser can read (PNG, JPEG, PGM or PPM), nor a ZAVRO stream.");
    assert.deepEqual(await canvasSize(page, "decoded"), [0, 0]);
    assert.equal(await page.isHidden("#original-figure"), true);
    assert.equal(await page.textContent("#image-info"), "–");
    assert.equal(await page.isHidden("#download"), true);
    assert.equal(await page.isHidden("#download-png"), true);
    assert.equal(await page.isDisabled("#encode"), true, "Compress again would compress the old picture");
  });

  test("a transparent PNG is refused with the program's message", async () => {
    const image = crop(readPnm(sample("coffee.ppm")), 100, 100, 40, 30);
    const rgba = new Uint8Array(40 * 30 * 4);
    for (let i = 0; i < 40 * 30; ++i) {
      rgba.set(image.pixels.subarray(3 * i, 3 * i + 3), 4 * i);
      rgba[4 * i + 3] = i === 77 ? 128 : 255;
    }
    const png = join(out, "transparent.png");
    writeFileSync(png, pngOf({ width: 40, height: 30, channels: 4, pixels: rgba }));
    const run = runNative(["c", png, join(out, "transparent.zavro")]);
    assert.equal(run.status, 1);
    const state = await finishedRun(page, () => page.setInputFiles("#file", png));
    assert.equal(state, "error");
    assert.equal(await page.textContent("#status"), run.output.trim());
    assert.equal(await page.isHidden("#original-figure"), true);
    assert.equal(await page.isDisabled("#encode"), true);
  });

  test("a 16-bit PPM gives the program's stream; the slider and a size target re-encode by themselves", async () => {
    const image = crop(readPnm(sample("coffee.ppm")), 200, 150, 64, 48);
    const deep = Buffer.alloc(image.pixels.length * 2);
    for (let i = 0; i < image.pixels.length; ++i) deep.writeUInt16BE(image.pixels[i] * 257 - (i % 251), 2 * i);
    const file = join(out, "deep.ppm");
    writeFileSync(file, Buffer.concat([Buffer.from("P6\n# 16 bits a sample\n64 48\n65535\n", "latin1"), deep]));
    const native = (args) => {
      const stream = join(out, `deep${args.join("")}.zavro`);
      const run = runNative(["c", ...args, file, stream]);
      assert.equal(run.status, 0, run.output);
      return readFileSync(stream);
    };
    const shownBytes = async () => Number(await page.getAttribute("#size", "data-bytes"));

    let state = await finishedRun(page, () => page.setInputFiles("#file", file));
    assert.equal(state, "done", await page.textContent("#status"));
    assert.equal(await shownBytes(), native([]).length);

    // Two quick moves of the slider: one encode, at the last quality.
    const runsBefore = Number(await page.getAttribute("#status", "data-runs"));
    const slide = (value) => page.$eval("#quality", (slider, value) => {
      slider.value = String(value);
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    }, value);
    state = await finishedRun(page, async () => { await slide(55); await slide(70); });
    assert.equal(state, "done", await page.textContent("#status"));
    assert.equal(await shownBytes(), native(["-q", "70"]).length);
    assert.equal(await page.textContent("#quality-used"), "70");
    await new Promise((resolve) => setTimeout(resolve, 600));  // no second run follows
    assert.equal(Number(await page.getAttribute("#status", "data-runs")), runsBefore + 1);

    // A size target: the program's -size stream, and the quality it chose.
    state = await finishedRun(page, () => page.fill("#target-size", "900"));
    assert.equal(state, "done", await page.textContent("#status"));
    const targeted = native(["-size", "900"]);
    assert.equal(await shownBytes(), targeted.length);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    const saved = join(out, "deep.page.zavro");
    await download.saveAs(saved);
    assert.ok(readFileSync(saved).equals(targeted), "the page's -size stream differs from the program's");
    assert.match(await page.textContent("#status"), /, quality \d+: the best within the size target\.$/);
    await page.fill("#target-size", "");
    assert.deepEqual(errors, []);
  });
});

describe("the page on a plain static server", { skip, timeout: 120_000 }, () => {
  let browser, page, server;
  const errors = [];

  before(async () => {
    assert.ok(existsSync(join(root, "build-wasm", "index.html")), "the page is built (the test above builds it)");
    const served = plainServer();
    server = served.server;
    const url = await served.url;
    browser = await launch();
    page = await openPage(browser, url, errors);
  });

  after(async () => {
    await browser?.close();
    server?.kill();
  });

  test("is not cross-origin isolated, and Cancel stops the worker and starts another", async () => {
    assert.equal(await page.evaluate(() => self.crossOriginIsolated), false);
    const png = join(out, "camera.png");
    writeFileSync(png, pngOf(readPnm(sample("camera.pgm"))));
    await page.selectOption("#mode", "visual");
    const state = await finishedRun(page, async () => {
      await page.setInputFiles("#file", png);
      await page.waitForFunction(() => document.getElementById("progress").value > 0);
      await page.click("#cancel");
    });
    assert.equal(state, "cancelled");
    assert.match(await page.textContent("#status"), /worker was stopped/);
    await page.selectOption("#mode", "none");
  });

  test("compresses a colour PNG into the program's stream with the new worker", async () => {
    const coffee = readPnm(sample("coffee.ppm"));
    const png = join(out, "coffee.png");
    writeFileSync(png, pngOf(coffee));
    const expected = nativeFiles("coffee", "coffee.ppm");
    const state = await finishedRun(page, () => page.setInputFiles("#file", png));
    assert.equal(state, "done", await page.textContent("#status"));
    assert.equal(await page.textContent("#image-info"), `${coffee.width} × ${coffee.height}, colour`);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    const saved = join(out, "coffee.page.zavro");
    await download.saveAs(saved);
    assert.ok(readFileSync(saved).equals(readFileSync(expected.stream)), "the downloaded stream differs from the program's");
    assert.ok((await canvasSamples(page, "decoded", 3)).equals(Buffer.from(expected.decoded.pixels)),
      "the decoded canvas differs from the program's decode");
    assert.deepEqual(errors, []);
  });
});
