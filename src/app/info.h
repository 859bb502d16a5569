// zavro info FILE...: what the header of each stream says, one line a file
// or, with --json, one JSON array of objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zavro/zavro.h>

namespace zavro {

// One file as `zavro info` reports it: its header (zavro_get_info) and its
// length, or why it is not a stream.
struct StreamSummary {
    std::string path;
    bool isStream = false;
    std::string problem;  // when not a stream: one line
    zavro_info info{};
    uint64_t bytes = 0;
};

// Reads the header and counts the bytes of the file ("-": standard input).
StreamSummary summariseStream(const std::string& path);

// "600x400, colour 4:2:0, optimised (MSE), quality index 45 (-q 55),
// chroma QP 54, 28546 bytes, 0.951 bits per pixel" (grey: no chroma QP).
std::string summaryLine(const StreamSummary& summary);

// The summaries as a JSON array, one object a line, ending in a line feed.
std::string summaryJson(const std::vector<StreamSummary>& summaries);

// The info command: the lines (or the JSON) on `out`, a line
// "Error: FILE: why" on `err` for each file that is not a stream. Returns 0,
// or 1 when any file is not a stream or a write failed.
int runInfo(const std::vector<std::string>& paths, bool json, std::FILE* out, std::FILE* err);

}  // namespace zavro
