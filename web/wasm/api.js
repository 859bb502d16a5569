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
var TUNINGS = { visual: 1, psnr: 2 };

function zavroError(status) {
  var error = new Error(UTF8ToString(_zavro_status_message(status)));
  error.status = status;
  return error;
}

// A mistake in how a function was called: its own message, status
// ZAVRO_INVALID_ARGUMENT.
function argumentError(message) {
  var error = new TypeError(message);
  error.status = ZAVRO_INVALID_ARGUMENT;
  return error;
}

function describeValue(value) {
  if (value === null) return "null";
  if (Array.isArray(value)) return "an Array";
  if (typeof value === "object") return (value.constructor && value.constructor.name) || "an object";
  if (typeof value === "string") return JSON.stringify(value);
  return String(value);
}

function isBytes(value) {
  return value instanceof Uint8Array || value instanceof Uint8ClampedArray;
}

function requireBytes(bytes, what) {
  if (!isBytes(bytes))
    throw argumentError(what + " must be a Uint8Array, not " + describeValue(bytes));
}

// Refuses option keys that are not among `known` (a misspelt key would be
// ignored otherwise), naming the nearest known key when one is close.
function checkOptionKeys(where, options, known) {
  if (options === undefined || options === null) return {};
  if (typeof options !== "object" || Array.isArray(options))
    throw argumentError(where + ": options must be an object, not " + describeValue(options));
  for (var key in options) {
    if (!Object.prototype.hasOwnProperty.call(options, key)) continue;
    if (known.indexOf(key) >= 0) continue;
    var hint = "";
    var lower = key.toLowerCase();
    for (var k = 0; k < known.length; ++k)
      if (known[k].toLowerCase() === lower || editDistance(known[k].toLowerCase(), lower) <= 2)
        hint = " (did you mean " + known[k] + "?)";
    throw argumentError(where + ": unknown option " + JSON.stringify(key) + hint +
                        "; the options are " + known.join(", "));
  }
  return options;
}

function editDistance(a, b) {
  var row = [];
  for (var j = 0; j <= b.length; ++j) row.push(j);
  for (var i = 1; i <= a.length; ++i) {
    var diagonal = row[0];
    row[0] = i;
    for (var k = 1; k <= b.length; ++k) {
      var above = row[k];
      row[k] = Math.min(row[k] + 1, row[k - 1] + 1, diagonal + (a[i - 1] === b[k - 1] ? 0 : 1));
      diagonal = above;
    }
  }
  return row[b.length];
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

// A whole-number option from `low` to `high`, or `fallback` when it is left out.
function optionInt(name, value, fallback, low, high, meaning) {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "number" || !Number.isInteger(value) || value < low || value > high)
    throw argumentError("encode: " + name + " must be a whole number from " + low + " to " + high +
                        (meaning ? " (" + meaning + ")" : "") + ", not " + describeValue(value));
  return value;
}

function optionBool(name, value, fallback) {
  if (value === undefined || value === null) return fallback;
  if (value === true || value === 1) return 1;
  if (value === false || value === 0) return 0;
  throw argumentError("encode: " + name + " must be true or false, not " + describeValue(value));
}

var encodeDefaults = null;
function getEncodeDefaults() {
  if (!encodeDefaults) {
    encodeDefaults = withBlocks([32], function (p) {
      _zavro_wasm_encode_defaults(p[0]);
      return Array.from(HEAP32.slice(p[0] >>> 2, (p[0] >>> 2) + 8));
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
  requireBytes(bytes, "decode: the stream");
  options = checkOptionKeys("decode", options, DECODE_OPTIONS);
  if (options.onProgress !== undefined && options.onProgress !== null && typeof options.onProgress !== "function")
    throw argumentError("decode: onProgress must be a function, not " + describeValue(options.onProgress));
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

var ENCODE_OPTIONS = ["quality", "chromaQp", "fullChroma", "lowContrast", "edgePriority", "optimise",
                      "effort", "tuning", "targetSize", "targetBpp", "onProgress"];
var DECODE_OPTIONS = ["alternateFilter", "onProgress"];
var CHANNEL_NAMES = { 1: "grey", 3: "RGB", 4: "RGBA" };

// The pixels of encode's first arguments: (pixels, width, height, channels,
// options) or (imageData, options), imageData being an ImageData or any
// object with width, height and RGBA data.
function encodeInput(args) {
  var first = args[0];
  if (first !== null && typeof first === "object" && !isBytes(first) && "data" in first &&
      "width" in first && "height" in first) {
    if (args.length > 2)
      throw argumentError("encode: an ImageData is given as encode(imageData, options), without width, height and channels");
    if (!isBytes(first.data))
      throw argumentError("encode: the ImageData's data must be a Uint8ClampedArray or Uint8Array, not " + describeValue(first.data));
    return checkPixels(first.data, first.width, first.height, 4, "the ImageData's data", args[1]);
  }
  if (!isBytes(first))
    throw argumentError("encode: pixels must be a Uint8Array, a Uint8ClampedArray or an ImageData, not " + describeValue(first));
  return checkPixels(first, args[1], args[2], args[3], "pixels", args[4]);
}

function checkPixels(pixels, width, height, channels, what, options) {
  if (!Number.isInteger(width) || !Number.isInteger(height))
    throw argumentError("encode: width and height must be whole numbers, not " + describeValue(width) + " and " + describeValue(height));
  if (channels !== 1 && channels !== 3 && channels !== 4)
    throw argumentError("encode: channels must be 1 (grey), 3 (RGB) or 4 (RGBA), not " + describeValue(channels));
  // A negative size is the library's to refuse; it reads no pixel then.
  if (width >= 0 && height >= 0 && pixels.length !== width * height * channels) {
    var hint = "";
    for (var c in CHANNEL_NAMES)
      if (Number(c) !== channels && pixels.length === width * height * Number(c))
        hint = "; that is the size of " + CHANNEL_NAMES[c] + " pixels: pass channels " + c;
    throw argumentError("encode: " + what + " holds " + pixels.length + " bytes, but " + width + " x " + height +
                        " " + CHANNEL_NAMES[channels] + " pixels (" + channels + " a pixel, rows without padding) are " +
                        width * height * channels + hint);
  }
  return { pixels: pixels, width: width, height: height, channels: channels, options: options };
}

// encode(pixels, width, height, channels, options) -> Uint8Array
// encode(imageData, options) -> Uint8Array
// pixels: width x height samples of 1 (grey), 3 (RGB) or 4 (RGBA: every
// alpha 255, which is dropped) channels, rows without padding. options:
// {quality, chromaQp, fullChroma, lowContrast, edgePriority, optimise,
// effort, tuning, targetSize, targetBpp, onProgress}; those left out take the
// program's defaults. effort 1..9 is an effort level (-e; 0, the default, the
// format's own modes), tuning "visual" or "psnr" (-t) goes with it. targetSize (bytes) and targetBpp (bits per pixel) ask for the
// best quality whose stream fits (as -size and -bpp; quality is then not
// used); the stream's quality is info(stream).quality.
Module["encode"] = function () {
  var input = encodeInput(arguments);
  var options = checkOptionKeys("encode", input.options, ENCODE_OPTIONS);
  var pixels = input.pixels;
  var optimise = options.optimise === undefined ? "none" : options.optimise;
  if (!Object.prototype.hasOwnProperty.call(OPTIMISE_MODES, optimise))
    throw argumentError("encode: optimise must be \"none\", \"visual\" (-ov) or \"mse\" (-or), not " + describeValue(optimise));
  var tuning = 0;  // the library's default: as optimise says
  if (options.tuning !== undefined) {
    if (!Object.prototype.hasOwnProperty.call(TUNINGS, options.tuning))
      throw argumentError("encode: tuning must be \"visual\" or \"psnr\", not " + describeValue(options.tuning));
    if (!options.effort) throw argumentError("encode: tuning needs an effort level (effort 1 to 9)");
    tuning = TUNINGS[options.tuning];
  }
  var d = getEncodeDefaults();
  var values = [
    optionInt("quality", options.quality, d[0], 0, 100, "0 worst, 100 best"),
    optionInt("chromaQp", options.chromaQp, d[1], -1, 80, "the -qc value; -1 for none"),
    optionBool("fullChroma", options.fullChroma, d[2]),
    optionInt("lowContrast", options.lowContrast, d[3], -2147483648, 2147483647),
    optionInt("edgePriority", options.edgePriority, d[4], 0, 100),
    OPTIMISE_MODES[optimise],
    optionInt("effort", options.effort, d[6], 0, 9, "1 fastest .. 9 smallest; 0 for the format's own modes"),
    tuning,
  ];
  var targetSize = optionInt("targetSize", options.targetSize, 0, 0, Number.MAX_SAFE_INTEGER, "bytes; 0 for none");
  var targetBpp = options.targetBpp === undefined || options.targetBpp === null ? 0 : options.targetBpp;
  if (typeof targetBpp !== "number" || !isFinite(targetBpp) || targetBpp < 0)
    throw argumentError("encode: targetBpp must be a number of bits per pixel, 0 or more (0 for none), not " + describeValue(targetBpp));
  if (options.onProgress !== undefined && options.onProgress !== null && typeof options.onProgress !== "function")
    throw argumentError("encode: onProgress must be a function, not " + describeValue(options.onProgress));
  return withBlocks([pixels.length, 32, 16], function (p) {
    HEAPU8.set(pixels, p[0]);
    HEAP32.set(values, p[1] >>> 2);
    var status = withProgress(options.onProgress, function (progress) {
      return _zavro_wasm_encode(p[0], input.width, input.height, input.channels, p[1], targetSize, targetBpp,
                                progress, p[2]);
    });
    if (status !== ZAVRO_OK) throw zavroError(status);
    var out = words(p[2], 4);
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
  requireBytes(bytes, "info: the stream");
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
      quality: v[5],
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
