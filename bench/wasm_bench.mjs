// Times the WebAssembly module (build-wasm/, scripts/build-wasm.sh) in
// Node.js: `count` encodes of an image or decodes of a stream in one
// process, after one untimed run, and prints the time of one and the
// megapixels per second.
//
//   node bench/wasm_bench.mjs c image.pgm|ppm [count] [-q N] [-ov|-or] [-ac] [-qc N] [-plc N] [-peq N]
//   node bench/wasm_bench.mjs d stream.zavro [count] [-ad]
//
// Against the program, time whole processes, for example with
//   /usr/bin/time -v node bench/wasm_bench.mjs d camera.zavro 20
//   /usr/bin/time -v bash -c 'for i in $(seq 21); do build/zavro d -j 1 camera.zavro out.pgm; done'
// (the module runs on one thread: -j 1 is the like-for-like program run).
import { readFileSync } from "node:fs";

import { loadModule, readPnm } from "../tests/web/helpers.mjs";

const [command, file, countText, ...rest] = process.argv.slice(2);
if (!["c", "d"].includes(command) || !file) {
  console.log("Usage: node bench/wasm_bench.mjs c|d <file> [count] [options]");
  process.exit(1);
}
const count = Number(countText ?? 1);
const options = {};
for (let i = 0; i < rest.length; ++i) {
  const value = () => Number(rest[++i]);
  switch (rest[i]) {
    case "-q": options.quality = value(); break;
    case "-qc": options.chromaQp = value(); break;
    case "-plc": options.lowContrast = value(); break;
    case "-peq": options.edgePriority = value(); break;
    case "-ac": options.fullChroma = true; break;
    case "-ov": options.optimise = "visual"; break;
    case "-or": options.optimise = "mse"; break;
    case "-ad": options.alternateFilter = true; break;
    default: console.log(`unknown option ${rest[i]}`); process.exit(1);
  }
}

let start = performance.now();
const zavro = await loadModule();
const loadMs = performance.now() - start;

let run, pixels;
if (command === "c") {
  const image = readPnm(file);
  pixels = image.width * image.height;
  run = () => zavro.encode(image.pixels, image.width, image.height, image.channels, options);
} else {
  const stream = new Uint8Array(readFileSync(file));
  const info = zavro.info(stream);
  pixels = info.width * info.height;
  run = () => zavro.decode(stream, options);
}
run();
start = performance.now();
for (let i = 0; i < count; ++i) run();
const eachMs = (performance.now() - start) / Math.max(1, count);
console.log(`${command} ${file} x${count}: ${eachMs.toFixed(1)} ms each, ` +
  `${(pixels / 1e6 / (eachMs / 1000)).toFixed(2)} MP/s; module loaded in ${loadMs.toFixed(0)} ms`);
