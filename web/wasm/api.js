// The JavaScript API of the ZAVRO module. emcc appends this file to the
// module's factory (--post-js): it runs inside the factory, next to the
// compiled functions, and adds decode, decodeToImageData, encode and info to
// the module object that `await createZavro()` returns.
//
// Every failure throws an Error whose message is the library's status
// message (error.status holds the zavro_status value). Every call frees what
// it allocated in the module's memory, on success and on failure.

var ZAVRO_OK = 0;
var ZAVRO_INVALID_ARGUMENT = 1;
var ZAVRO_OUT_OF_MEMORY = 7;
var ZAVRO_CANCELLED = 8;
var CHROMA_NAMES = ["grey", "4:2:0", "full"];
var OPTIMISE_MODES = { none: 0, visual: 1, mse: 2 };

function zavroError(status) {
  var error = new Error(UTF8ToString(_zavro_status_message(status)));
  error.status = status;
  return error;
}

function requireBytes(bytes) {
  if (!(bytes instanceof Uint8Array)) throw zavroError(ZAVRO_INVALID_ARGUMENT);
}

// Runs body(pointers) with `sizes.length` blocks of the module's memory and
// frees them all afterwards, however body ends.
function withBlocks(sizes, body) {
  var pointers = [];
  try {
    for (var i = 0; i < sizes.length; ++i) {
      var pointer = _malloc(Math.max(1, sizes[i]));
      if (!pointer) throw zavroError(ZAVRO_OUT_OF_MEMORY);
      pointers.push(pointer);
    }
    return body(pointers);
  } finally {
    for (var j = 0; j < pointers.length; ++j) _free(pointers[j]);
  }
}

function words(pointer, count) {
  return HEAPU32.slice(pointer >>> 2, (pointer >>> 2) + count);
}

// Calls run() with the progress handler of one run installed. The handler
// is onProgress(step, done, total); a truthy return cancels the run. An
// exception thrown by it cancels the run too (so that the library unwinds
// and frees its memory) and is thrown again once the call has returned.
function withProgress(onProgress, run) {
  if (onProgress === undefined || onProgress === null) return run(0);
  if (typeof onProgress !== "function") throw zavroError(ZAVRO_INVALID_ARGUMENT);
  var thrown = null;
  var outer = Module["_zavroProgress"];
  Module["_zavroProgress"] = function (step, done, total) {
    if (thrown) return 1;
    try {
      return onProgress(step, done, total) ? 1 : 0;
    } catch (e) {
      thrown = { error: e };
      return 1;
    }
  };
  try {
    var result = run(1);
    if (thrown) throw thrown.error;
    return result;
  } catch (e) {
    if (thrown) throw thrown.error;
    throw e;
  } finally {
    Module["_zavroProgress"] = outer;
  }
}

function optionInt(value, fallback) {
  if (value === undefined || value === null) return fallback;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value !== "number" || !Number.isInteger(value) || value < -2147483648 || value > 2147483647)
    throw zavroError(ZAVRO_INVALID_ARGUMENT);
  return value;
}

var encodeDefaults = null;
function getEncodeDefaults() {
  if (!encodeDefaults) {
    encodeDefaults = withBlocks([24], function (p) {
      _zavro_wasm_encode_defaults(p[0]);
      return Array.from(HEAP32.slice(p[0] >>> 2, (p[0] >>> 2) + 6));
    });
  }
  return encodeDefaults;
}

// The options encode takes when they are left out: the program's defaults,
// {quality, chromaQp (-1: none), fullChroma, lowContrast, edgePriority,
// optimise}.
Module["encodeDefaults"] = function () {
  var d = getEncodeDefaults();
  var modes = Object.keys(OPTIMISE_MODES);
  return {
    quality: d[0],
    chromaQp: d[1],
    fullChroma: d[2] !== 0,
    lowContrast: d[3],
    edgePriority: d[4],
    optimise: modes[d[5]],
  };
};

// decode(bytes, {alternateFilter, onProgress}) -> {width, height, channels, data, truncated}
Module["decode"] = function (bytes, options) {
  requireBytes(bytes);
  options = options || {};
  var alternate = options.alternateFilter ? 1 : 0;
  return withBlocks([bytes.length, 24], function (p) {
    HEAPU8.set(bytes, p[0]);
    var status = withProgress(options.onProgress, function (progress) {
      return _zavro_wasm_decode(p[0], bytes.length, alternate, progress, p[1]);
    });
    if (status !== ZAVRO_OK) throw zavroError(status);
    var out = words(p[1], 6);
    try {
      var length = out[2] * out[3] * out[4];
      return {
        width: out[2],
        height: out[3],
        channels: out[4],
        data: HEAPU8.slice(out[1], out[1] + length),
        truncated: (out[5] & 1) !== 0,
      };
    } finally {
      _zavro_wasm_image_release(out[0]);
    }
  });
};

// decodeToImageData(bytes, options) -> ImageData (RGBA, opaque), where the
// environment has ImageData (a browser window or worker).
Module["decodeToImageData"] = function (bytes, options) {
  if (typeof ImageData === "undefined") throw new Error("ImageData is not available here");
  var image = Module["decode"](bytes, options);
  var pixels = image.width * image.height;
  var rgba = new Uint8ClampedArray(pixels * 4);
  var src = image.data;
  if (image.channels === 1) {
    for (var i = 0, j = 0; i < pixels; ++i, j += 4) {
      rgba[j] = rgba[j + 1] = rgba[j + 2] = src[i];
      rgba[j + 3] = 255;
    }
  } else {
    for (var k = 0, s = 0, d = 0; k < pixels; ++k, s += 3, d += 4) {
      rgba[d] = src[s];
      rgba[d + 1] = src[s + 1];
      rgba[d + 2] = src[s + 2];
      rgba[d + 3] = 255;
    }
  }
  return new ImageData(rgba, image.width, image.height);
};

// encode(pixels, width, height, channels, {quality, chromaQp, fullChroma,
// lowContrast, edgePriority, optimise, onProgress}) -> Uint8Array
// pixels: width x height samples of 1 (grey) or 3 (RGB) channels, rows
// without padding. Options left out take the program's defaults.
Module["encode"] = function (pixels, width, height, channels, options) {
  requireBytes(pixels);
  options = options || {};
  if (!Number.isInteger(width) || !Number.isInteger(height) || (channels !== 1 && channels !== 3))
    throw zavroError(ZAVRO_INVALID_ARGUMENT);
  // A negative size is the library's to refuse; it reads no pixel then.
  if (width >= 0 && height >= 0 && pixels.length !== width * height * channels)
    throw zavroError(ZAVRO_INVALID_ARGUMENT);
  var optimise = options.optimise === undefined ? "none" : options.optimise;
  if (!Object.prototype.hasOwnProperty.call(OPTIMISE_MODES, optimise))
    throw zavroError(ZAVRO_INVALID_ARGUMENT);
  var d = getEncodeDefaults();
  var values = [
    optionInt(options.quality, d[0]),
    optionInt(options.chromaQp, d[1]),
    optionInt(options.fullChroma, d[2]),
    optionInt(options.lowContrast, d[3]),
    optionInt(options.edgePriority, d[4]),
    OPTIMISE_MODES[optimise],
  ];
  return withBlocks([pixels.length, 24, 8], function (p) {
    HEAPU8.set(pixels, p[0]);
    HEAP32.set(values, p[1] >>> 2);
    var status = withProgress(options.onProgress, function (progress) {
      return _zavro_wasm_encode(p[0], width, height, channels, p[1], progress, p[2]);
    });
    if (status !== ZAVRO_OK) throw zavroError(status);
    var out = words(p[2], 2);
    try {
      return HEAPU8.slice(out[0], out[0] + out[1]);
    } finally {
      _zavro_free(out[0]);
    }
  });
};

// info(bytes) -> {width, height, chroma: "grey" | "4:2:0" | "full",
// optimised, mse, quality, chromaQp, orientation}; reads the header only.
Module["info"] = function (bytes) {
  requireBytes(bytes);
  return withBlocks([bytes.length, 32], function (p) {
    HEAPU8.set(bytes, p[0]);
    var status = _zavro_wasm_info(p[0], bytes.length, p[1]);
    if (status !== ZAVRO_OK) throw zavroError(status);
    var v = HEAP32.slice(p[1] >>> 2, (p[1] >>> 2) + 8);
    return {
      width: v[0],
      height: v[1],
      chroma: CHROMA_NAMES[v[2]],
      optimised: v[3] !== 0,
      mse: v[4] !== 0,
      quality: 100 - v[5],
      chromaQp: v[6],
      orientation: v[7],
    };
  });
};

// The library's version, "MAJOR.MINOR.PATCH".
Module["version"] = function () {
  return UTF8ToString(_zavro_version());
};

// Bytes of the module's memory in use by the allocator (for leak checks).
Module["heapInUse"] = function () {
  return _zavro_wasm_heap_in_use() >>> 0;
};
