// Runs at the start of the module's factory (emcc --pre-js). The loader of
// this emscripten fetches zavro.wasm by URL, which Node.js cannot do for a
// file: there the module reads the file beside zavro.mjs itself, unless the
// caller passed the bytes (createZavro({wasmBinary})) or its own
// instantiateWasm.
if (typeof process === "object" && process.versions && typeof process.versions.node === "string" &&
    !Module["wasmBinary"] && !Module["instantiateWasm"]) {
  Module["instantiateWasm"] = function (imports, receiveInstance) {
    var file = wasmBinaryFile.startsWith("file:") ? new URL(wasmBinaryFile) : wasmBinaryFile;
    import("node:fs/promises")
      .then(function (fs) { return fs.readFile(file); })
      .then(function (bytes) { return WebAssembly.instantiate(bytes, imports); })
      .then(function (result) { receiveInstance(result.instance, result.module); })
      .catch(readyPromiseReject);
    return {};
  };
}
