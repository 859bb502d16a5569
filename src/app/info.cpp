/*
 * Reads the fixed-size header of each file, counts the file's bytes and prints what the header
 * says as text lines or one JSON array. runInfo drives it: summariseStream turns a path into a
 * StreamSummary, which summaryLine or summaryJson then formats. A failure travels inside the
 * summary as a problem text with isStream false, so one bad file does not stop the others. The
 * formatting functions read the header fields only of summaries that are streams.
 */
#include "app/info.h"

#include <cerrno>
#include <cstring>

#include "app/errors.h"
#include "app/files.h"

namespace zavro {
namespace {

// Bytes handed to zavro_get_info; a file with fewer gets its length added to the problem text.
constexpr size_t kHeaderBytes = 9;

const char* chromaName(const zavro_info& info) {
    switch (info.chroma) {
        case ZAVRO_CHROMA_GREY:
            return "grey";
        case ZAVRO_CHROMA_420:
            return "4:2:0";
        case ZAVRO_CHROMA_FULL:
            return "4:4:4";
    }
    return "unknown";
}

// The mse field is looked at only when optimised is set.
const char* optimisationName(const zavro_info& info) {
    if (!info.optimised) return "plain";
    return info.mse ? "mse" : "visual";
}

// Text past 255 characters is cut off by snprintf, so callers append file names and problem texts
// themselves instead of passing them through here.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Bits per pixel with three decimals, or an empty text for a picture
// without pixels.
std::string bitsPerPixel(const StreamSummary& s) {
    // Both factors are widened first, so the product is formed in 64 bits.
    const uint64_t pixels = uint64_t(s.info.width) * uint64_t(s.info.height);
    if (pixels == 0) return "";
    // For example, 3000 bytes for 100 x 80 pixels give 24000 / 8000, printed as 3.000.
    return format("%.3f", double(s.bytes) * 8.0 / double(pixels));
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, so any file name gives valid JSON.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++p;
        } else if (c < 0x20) {
            out += format("\\u%04x", unsigned(c));
            ++p;
        } else if (c < 0x80) {
            out += char(c);
            ++p;
        } else {
            // The length of a well-formed sequence starting here, or 0.
            size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            // A sequence cut off by the end of the text counts as malformed; this also keeps the
            // reads of p[i] below inside the text.
            if (length > size_t(end - p)) length = 0;
            for (size_t i = 1; i < length; ++i)
                if ((p[i] & 0xC0) != 0x80) length = 0;
            // No overlong forms, surrogates or values beyond U+10FFFF.
            if (length == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) length = 0;
            if (length == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) length = 0;
            // Only one byte is skipped, so decoding resumes at the very next one: E2 82 41 gives
            // two replacement characters and then "A".
            if (length == 0) {
                out += "\\ufffd";
                ++p;
            } else {
                out.append(reinterpret_cast<const char*>(p), length);
                p += length;
            }
        }
    }
    return out + "\"";
}

}  // namespace

StreamSummary summariseStream(const std::string& path) {
    StreamSummary s;
    s.path = path;
    InputFile input(path);
    if (!input.isOpen()) {
        s.problem = std::string("cannot open it: ") + std::strerror(input.errorNumber());
        return s;
    }
    uint8_t header[kHeaderBytes];
    const size_t got = std::fread(header, 1, sizeof header, input.get());
    uint64_t bytes = got;
    uint8_t block[65536];
    // The rest is read to its end rather than measured by seeking, which also works for a pipe.
    // After a short header there is nothing left to count, and the loop does not run.
    for (size_t n; got == sizeof header && (n = std::fread(block, 1, sizeof block, input.get())) > 0;) bytes += n;
    // Checked before the header is parsed, so a failed read is not reported as a short file.
    if (std::ferror(input.get())) {
        s.problem = std::string("cannot read it: ") + std::strerror(errno);
        return s;
    }
    s.bytes = bytes;
    const zavro_status status = zavro_get_info(header, got, &s.info);
    if (status != ZAVRO_OK) {
        s.problem = zavro_status_message(status);
        if (got < kHeaderBytes)
            s.problem += format(" (%zu bytes, shorter than the %zu-byte header)", got, kHeaderBytes);
        return s;
    }
    s.isStream = true;
    return s;
}

std::string summaryLine(const StreamSummary& s) {
    const zavro_info& i = s.info;
    std::string line = format("%dx%d, ", i.width, i.height);
    line += i.chroma == ZAVRO_CHROMA_GREY ? "grey" : std::string("colour ") + chromaName(i);
    line += !i.optimised ? ", plain" : i.mse ? ", optimised (MSE)" : ", optimised (visual)";
    line += format(", quality index %d (-q %d)", i.hundred_minus_quality, i.quality);
    if (i.chroma != ZAVRO_CHROMA_GREY) line += format(", chroma QP %d", i.chroma_qp);
    line += format(", %llu bytes", static_cast<unsigned long long>(s.bytes));
    const std::string bpp = bitsPerPixel(s);
    line += bpp.empty() ? ", no pixels" : ", " + bpp + " bits per pixel";
    return line;
}

std::string summaryJson(const std::vector<StreamSummary>& summaries) {
    std::string out = "[";
    for (size_t n = 0; n < summaries.size(); ++n) {
        const StreamSummary& s = summaries[n];
        out += n == 0 ? "\n  {" : ",\n  {";
        out += "\"file\": " + jsonString(s.path);
        // A failed entry carries only its name and the reason, because its header fields hold
        // nothing to report.
        if (!s.isStream) {
            out += ", \"error\": " + jsonString(s.problem) + "}";
            continue;
        }
        const zavro_info& i = s.info;
        const std::string bpp = bitsPerPixel(s);
        out += format(", \"width\": %d, \"height\": %d, \"colour\": %s, \"chroma\": \"%s\"", i.width, i.height,
                      i.chroma == ZAVRO_CHROMA_GREY ? "false" : "true", chromaName(i));
        out += format(", \"optimised\": \"%s\", \"quality_index\": %d, \"quality\": %d, \"chroma_qp\": %d",
                      optimisationName(i), i.hundred_minus_quality, i.quality, i.chroma_qp);
        // The bits per pixel go in without quotes, so they read as a JSON number, or as null for a
        // picture without pixels.
        out += format(", \"orientation\": %d, \"bytes\": %llu, \"bits_per_pixel\": %s}", i.orientation,
                      static_cast<unsigned long long>(s.bytes), bpp.empty() ? "null" : bpp.c_str());
    }
    // An empty list gives "[]" on one line.
    return out + (summaries.empty() ? "]\n" : "\n]\n");
}

int runInfo(const std::vector<std::string>& paths, bool json, std::FILE* out, std::FILE* err) {
    std::vector<StreamSummary> summaries;
    bool allStreams = true;
    for (const std::string& path : paths) {
        StreamSummary s = summariseStream(path);
        if (!s.isStream) {
            allStreams = false;
            std::fprintf(err, "Error: %s: %s\n", inputName(path).c_str(), s.problem.c_str());
        } else if (!json) {
            std::fprintf(out, "%s: %s\n", inputName(path).c_str(), summaryLine(s).c_str());
        }
        // Lines go out as they come, beside the errors.
        std::fflush(out);
        summaries.push_back(std::move(s));
    }
    if (json) std::fputs(summaryJson(summaries).c_str(), out);
    // The flush catches what was still buffered, and ferror remembers an earlier failed write.
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    if (!written) std::fprintf(err, "Error: %s\n", messages::kWriteFailed.text);
    return allStreams && written ? 0 : 1;
}

}  // namespace zavro
