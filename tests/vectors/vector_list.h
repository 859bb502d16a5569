// Conformance vectors of an independent implementation (tests/vectors).
#pragma once
#include <vector>
#include <string>
namespace zavro::vectors {
// Two tables drive table-based conformance tests: one row per stream to decode, and one per image
// to encode with given options. A row holds bare file names, so the test that loops over a table
// adds the directory, as the wavefront test does with tests/vectors/decode/ before it reads the
// stream. Rows are filled by position and nearly all fields are plain strings, so two names
// swapped within a row still compile.
struct DecodeVector { const char* stream; const char* image; const char* imageAd; const char* yuv; const char* recon; };
// The yuv field is null in some .ppm rows and set in every .pgm row, so test it before making a
// std::string of it. A row added here is also picked up by the wavefront test, which decodes its
// stream 20 times: once in raster order, once in wavefront order and 3 ways for each of 3 pool
// sizes and 2 lane sizes.
inline const std::vector<DecodeVector> kDecodeVectors = {
    {"r100.zavro", "r100.ppm", "r100.ad.ppm", nullptr, "r100.recon"},
    {"r101.zavro", "r101.ppm", "r101.ad.ppm", nullptr, "r101.recon"},
    {"r102.zavro", "r102.ppm", "r102.ad.ppm", "r102.yuv", "r102.recon"},
    {"r103.zavro", "r103.ppm", "r103.ad.ppm", nullptr, "r103.recon"},
    {"r104.zavro", "r104.pgm", "r104.ad.pgm", "r104.yuv", "r104.recon"},
    {"r105.zavro", "r105.pgm", "r105.ad.pgm", "r105.yuv", "r105.recon"},
    {"r106.zavro", "r106.ppm", "r106.ad.ppm", "r106.yuv", "r106.recon"},
    {"r107.zavro", "r107.pgm", "r107.ad.pgm", "r107.yuv", "r107.recon"},
    {"r108.zavro", "r108.pgm", "r108.ad.pgm", "r108.yuv", "r108.recon"},
    {"r109.zavro", "r109.pgm", "r109.ad.pgm", "r109.yuv", "r109.recon"},
    {"r110.zavro", "r110.pgm", "r110.ad.pgm", "r110.yuv", "r110.recon"},
    {"r111.zavro", "r111.ppm", "r111.ad.ppm", "r111.yuv", "r111.recon"},
    {"r112.zavro", "r112.pgm", "r112.ad.pgm", "r112.yuv", "r112.recon"},
    {"r113.zavro", "r113.pgm", "r113.ad.pgm", "r113.yuv", "r113.recon"},
    {"r114.zavro", "r114.ppm", "r114.ad.ppm", nullptr, "r114.recon"},
    {"r115.zavro", "r115.ppm", "r115.ad.ppm", "r115.yuv", "r115.recon"},
    {"r116.zavro", "r116.ppm", "r116.ad.ppm", "r116.yuv", "r116.recon"},
    {"r117.zavro", "r117.ppm", "r117.ad.ppm", "r117.yuv", "r117.recon"},
    {"r118.zavro", "r118.pgm", "r118.ad.pgm", "r118.yuv", "r118.recon"},
    {"r119.zavro", "r119.ppm", "r119.ad.ppm", "r119.yuv", "r119.recon"},
    {"r120.zavro", "r120.ppm", "r120.ad.ppm", "r120.yuv", "r120.recon"},
    {"r121.zavro", "r121.ppm", "r121.ad.ppm", nullptr, "r121.recon"},
    {"r122.zavro", "r122.pgm", "r122.ad.pgm", "r122.yuv", "r122.recon"},
    {"r123.zavro", "r123.pgm", "r123.ad.pgm", "r123.yuv", "r123.recon"},
    {"r2000.zavro", "r2000.pgm", "r2000.ad.pgm", "r2000.yuv", "r2000.recon"},
    {"r2001.zavro", "r2001.ppm", "r2001.ad.ppm", nullptr, "r2001.recon"},
    {"r2002.zavro", "r2002.pgm", "r2002.ad.pgm", "r2002.yuv", "r2002.recon"},
    {"r2003.zavro", "r2003.pgm", "r2003.ad.pgm", "r2003.yuv", "r2003.recon"},
    {"r2004.zavro", "r2004.ppm", "r2004.ad.ppm", nullptr, "r2004.recon"},
    {"r2005.zavro", "r2005.pgm", "r2005.ad.pgm", "r2005.yuv", "r2005.recon"},
};
// Each element of options is one command-line word, so a flag and its value take two elements.
struct EncodeVector { const char* input; std::vector<std::string> options; const char* stream; const char* recon; };
// Inputs repeat, so only the stream name identifies a row: cam48x40.pgm serves e00 to e02. Empty
// braces mean no options at all, as in e00, while e02 passes four words for two flags.
inline const std::vector<EncodeVector> kEncodeVectors = {
    {"cam48x40.pgm", {}, "e00.zavro", "e00.recon"},
    {"cam48x40.pgm", {"-q", "5"}, "e01.zavro", "e01.recon"},
    {"cam48x40.pgm", {"-q", "95", "-peq", "0"}, "e02.zavro", "e02.recon"},
    {"cam21x19.pgm", {"-plc", "0"}, "e03.zavro", "e03.recon"},
    {"cof48x32.ppm", {}, "e04.zavro", "e04.recon"},
    {"cof48x32.ppm", {"-q", "70", "-qc", "30"}, "e05.zavro", "e05.recon"},
    {"cof48x32.ppm", {"-ac", "-q", "55"}, "e06.zavro", "e06.recon"},
    {"cof19x23.ppm", {"-plc", "2000", "-peq", "90"}, "e07.zavro", "e07.recon"},
    {"cam32x32.pgm", {"-ov"}, "e08.zavro", "e08.recon"},
    {"cof32x32.ppm", {"-ov", "-q", "50"}, "e09.zavro", "e09.recon"},
    {"cam32x32.pgm", {"-or", "-q", "30"}, "e10.zavro", "e10.recon"},
    {"cof32x32.ppm", {"-or", "-ac"}, "e11.zavro", "e11.recon"},
};
}  // namespace zavro::vectors
