// Whole runs of the zavro program at 1, 2, 3 and all threads, and with the
// plain and AVX2 kernels forced, on crops of the sample photographs: every
// stream and every decoded image must be the same bytes at every thread count
// and with every kernel set, in every mode (plain, -ov, -or, full chroma, the
// alternate decoder).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_run.h"
#include "api/coding_stages.h"
#include "app/image_files.h"
#include "image/test_files.h"
#include "zavro/zavro.h"

namespace zavro {
namespace {

// Runs the program; `environment` goes before the command (e.g.
// "ZAVRO_KERNELS=plain").
int run(const std::string& environment, const std::string& arguments) {
    testing::ProgramSetup setup;
    setup.environment = testing::shellWords(environment);
    return testing::runProgram(arguments, setup).status;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The w x h crop at (x0, y0) of a sample, written as PGM/PPM.
void writeCrop(const std::string& sample, int x0, int y0, int w, int h, const std::filesystem::path& to) {
    std::FILE* in = std::fopen(testing::sourcePath("samples/" + sample).c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const PnmImage image = readPnm(in);
    std::fclose(in);
    ASSERT_LE(x0 + w, image.width);
    ASSERT_LE(y0 + h, image.height);
    const size_t channels = image.colour ? 3 : 1;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    writePnmHeader(out, !image.colour, w, h);
    for (int r = 0; r < h; ++r)
        std::fwrite(image.samples.data() + (size_t(y0 + r) * size_t(image.width) + size_t(x0)) * channels, 1,
                    size_t(w) * channels, out);
    ASSERT_EQ(std::fclose(out), 0);
}

TEST(Threads, SameBytesAtEveryThreadCount) {
    struct Case {
        const char* sample;
        int x, y, w, h;
        const char* options;
    };
    // Wide enough for several macroblocks of wavefront per row (rows stay two
    // macroblocks behind the row above); the optimised modes on smaller
    // crops, they are the slow ones.
    const Case cases[] = {
        {"camera.pgm", 160, 368, 208, 64, ""},
        {"camera.pgm", 160, 368, 144, 48, "-ov"},
        {"camera.pgm", 176, 384, 48, 48, "-or"},
        {"coffee.ppm", 101, 151, 200, 70, "-q 60"},
        {"coffee.ppm", 101, 151, 137, 45, "-ov"},
        {"coffee.ppm", 236, 136, 60, 40, "-or"},
        {"coffee.ppm", 236, 136, 96, 33, "-ov -ac"},
        {"camera.pgm", 160, 368, 80, 48, "-e 3 -t psnr"},
        {"coffee.ppm", 101, 151, 69, 37, "-e 6"},
        {"coffee.ppm", 120, 160, 64, 40, "-e 4 -t psnr"},
        {"coffee.ppm", 236, 136, 41, 27, "-e 8 -t psnr"},
        {"coffee.ppm", 200, 120, 45, 29, "-e 9 -t psnr"},
    };
    struct Setting {
        const char* environment;
        const char* threads;
    };
    // The default is the fastest kernel set of this processor (AVX-512 where
    // it has one); the other sets are forced by name.
    const Setting settings[] = {{"", "1"}, {"", "2"}, {"", "3"}, {"", "0"}, {"ZAVRO_KERNELS=plain", "3"},
                                {"ZAVRO_KERNELS=avx2", "2"}};
    testing::ScratchDir dir;
    for (const Case& c : cases) {
        const std::string name = std::string(c.sample) + " " + c.options;
        SCOPED_TRACE(name);
        const bool colour = std::string(c.sample).ends_with(".ppm");
        const auto image = dir / (colour ? "in.ppm" : "in.pgm");
        writeCrop(c.sample, c.x, c.y, c.w, c.h, image);
        std::string stream;
        const auto reference = dir / "reference.zavro";
        for (const Setting& setting : settings) {
            const auto path = stream.empty() ? reference : dir / "s.zavro";
            ASSERT_EQ(run(setting.environment,
                          std::string("c -j ") + setting.threads + " " + c.options + " " + quoted(image) + " " + quoted(path)),
                      0);
            const std::string bytes = testing::readFile(path);
            ASSERT_FALSE(bytes.empty());
            if (stream.empty())
                stream = bytes;
            else
                EXPECT_EQ(bytes, stream) << "stream at -j " << setting.threads << " " << setting.environment;
        }
        // The alternate decoder changes only the filter of plain streams.
        const bool optimised = std::string(c.options).starts_with("-o");
        for (const char* decoder : {"", "-ad"}) {
            if (optimised && *decoder) continue;
            std::string decoded;
            for (const Setting& setting : settings) {
                const auto out = dir / "out";
                ASSERT_EQ(run(setting.environment, std::string("d -j ") + setting.threads + " " + decoder + " " +
                                                       quoted(reference) + " " + quoted(out)),
                          0);
                const std::string bytes = testing::readFile(out);
                ASSERT_FALSE(bytes.empty());
                if (decoded.empty())
                    decoded = bytes;
                else
                    EXPECT_EQ(bytes, decoded) << "decode " << decoder << " at -j " << setting.threads << " "
                                              << setting.environment;
            }
        }
    }
}

// A w x h RGB image over the pixels, for the encoder.
zavro_image rgbImage(std::vector<uint8_t>& pixels, int w, int h) {
    zavro_image image{};
    image.width = w;
    image.height = h;
    image.format = ZAVRO_RGB;
    image.planes[0] = pixels.data();
    image.strides[0] = size_t(w) * 3;
    return image;
}

// The decoded planes of a stream at a thread count, one after the other.
std::vector<uint8_t> decodedAt(const std::string& stream, int threads) {
    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    settings.threads = threads;
    zavro_image image{};
    EXPECT_EQ(zavro_decode(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), &settings, &image),
              ZAVRO_OK);
    std::vector<uint8_t> bytes;
    // The natural format: grey, or RGB in planes[0].
    EXPECT_TRUE(image.format == ZAVRO_GREY || image.format == ZAVRO_RGB);
    const size_t rowBytes = size_t(image.width) * (image.format == ZAVRO_RGB ? 3 : 1);
    for (int r = 0; r < image.height; ++r) {
        const uint8_t* row = image.planes[0] + size_t(r) * image.strides[0];
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    zavro_image_free(&image);
    return bytes;
}

TEST(Threads, DamagedOptimisedStreamsDecodeTheSameAtEveryThreadCount) {
    // Bit flips of optimised streams whose blocks ask for modes their
    // position cannot form (tests/syntax/damaged): each decode, repeated,
    // gives the image of one thread.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::sourcePath("tests/syntax/damaged"))) {
        if (entry.path().extension() != ".zavro") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string stream = testing::readFile(entry.path());
        const std::vector<uint8_t> one = decodedAt(stream, 1);
        ASSERT_FALSE(one.empty());
        for (int round = 0; round < 2; ++round)
            for (int threads : {2, 4, 15}) EXPECT_TRUE(decodedAt(stream, threads) == one) << threads << " threads";
        ++count;
    }
    EXPECT_GE(count, 8u);
}

TEST(Threads, LargePlainPicturesDecodeTheSameAtEveryThreadCount) {
    // A plain picture large enough for the pool's path of large plain
    // pictures (kPlainOnPoolPixels: the luma reconstructed behind the syntax
    // and deblocked behind the reconstruction), the colour sample tiled with
    // mirrored copies; then damaged copies of its stream (a bit flipped: some
    // blocks ask for modes their position cannot form) and a stream cut
    // short.
    const int w = 1280, h = 800;
    std::FILE* in = std::fopen(testing::sourcePath("samples/coffee.ppm").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const PnmImage sample = readPnm(in);
    std::fclose(in);
    ASSERT_TRUE(sample.colour);
    const auto mirrored = [](int at, int size) {
        at %= 2 * size;
        return at < size ? at : 2 * size - 1 - at;
    };
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(&pixels[3 * (size_t(y) * size_t(w) + size_t(x))],
                        &sample.samples[3 * (size_t(mirrored(y, sample.height)) * size_t(sample.width) +
                                             size_t(mirrored(x, sample.width)))],
                        3);
    const zavro_image image = rgbImage(pixels, w, h);
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    uint8_t* coded = nullptr;
    size_t size = 0;
    ASSERT_EQ(zavro_encode(&image, &settings, &coded, &size), ZAVRO_OK);
    const std::string stream(reinterpret_cast<const char*>(coded), size);
    zavro_free(coded);
    ASSERT_GE(uint64_t(w) * uint64_t(h), kPlainOnPoolPixels);
    std::vector<std::pair<std::string, std::string>> streams = {{"whole", stream},
                                                                {"cut short", stream.substr(0, 2 * size / 3)}};
    for (const size_t bit : {8 * size * 60 / 100 + 2, 8 * size * 70 / 100 + 4, 8 * size * 75 / 100 + 5}) {
        std::string damaged = stream;
        damaged[bit / 8] = char(damaged[bit / 8] ^ (1 << (bit % 8)));
        streams.emplace_back("bit " + std::to_string(bit), damaged);
    }
    for (const auto& [name, bytes] : streams) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> one = decodedAt(bytes, 1);
        ASSERT_FALSE(one.empty());
        for (int threads : {2, 4, 15}) EXPECT_TRUE(decodedAt(bytes, threads) == one) << threads << " threads";
    }
}

// A CPU cgroup of this test's own, removed when done: under the cgroup v1
// cpu hierarchy, or in the process's v2 cgroup where it hands the cpu
// controller down. Empty when none can be made (a folder not written, not
// the superuser); `why` says why.
struct CpuCgroup {
    std::string folder;
    bool version1 = false;
    std::string why;

    CpuCgroup() {
        std::string parent;
        if (std::ifstream("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")) {
            parent = "/sys/fs/cgroup/cpu";
            version1 = true;
        } else {
            std::ifstream own("/proc/self/cgroup");
            std::string line, path;
            while (std::getline(own, line))
                if (line.rfind("0::", 0) == 0) path = line.substr(3);
            std::ifstream controllers("/sys/fs/cgroup" + path + "/cgroup.subtree_control");
            std::string list;
            std::getline(controllers, list);
            if (path.empty() || (" " + list + " ").find(" cpu ") == std::string::npos) {
                why = "no cgroup v1 cpu hierarchy, and the v2 cgroup hands down no cpu controller";
                return;
            }
            parent = "/sys/fs/cgroup" + path;
        }
        const std::string made = parent + "/zavro-test-" + std::to_string(getpid());
        if (mkdir(made.c_str(), 0755) != 0) {
            why = "cannot make a cgroup in " + parent + ": " + std::strerror(errno);
            return;
        }
        folder = made;
    }
    ~CpuCgroup() {
        if (!folder.empty()) rmdir(folder.c_str());
    }
    // A quota of `processors` whole processors a period.
    bool limitTo(int processors) const {
        const auto put = [](const std::string& file, const std::string& value) {
            std::ofstream out(file);
            out << value << std::flush;
            return bool(out);
        };
        if (version1)
            return put(folder + "/cpu.cfs_period_us", "100000") &&
                   put(folder + "/cpu.cfs_quota_us", std::to_string(processors * 100000));
        return put(folder + "/cpu.max", std::to_string(processors * 100000) + " 100000");
    }
};

// The most threads /proc showed the process with while it ran.
int mostThreadsWhileRunning(pid_t child) {
    int most = 0;
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string line;
        bool zombie = !status;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) zombie = true;
            if (line.rfind("Threads:", 0) == 0) most = std::max(most, std::atoi(line.c_str() + 8));
        }
        if (zombie) return most;
        usleep(2000);
    }
}

TEST(Threads, EveryProcessorMeansTheCpuQuota) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 3)
        GTEST_SKIP() << "fewer than 3 processors: a quota of 2 would not be the lower count";
    const CpuCgroup cgroup;
    if (cgroup.folder.empty()) GTEST_SKIP() << cgroup.why;
    if (!cgroup.limitTo(2)) GTEST_SKIP() << "cannot set a CPU quota in " << cgroup.folder;
    testing::ScratchDir dir;
    writeCrop("coffee.ppm", 0, 0, 256, 192, dir / "in.ppm");
    ASSERT_EQ(run("", "c -ov -q 20 -j 1 " + quoted(dir / "in.ppm") + " " + quoted(dir / "one.zavro")), 0);
    // -j 0 inside the cgroup: the optimised encode's pool holds 2 threads
    // (the caller's and one worker), not one for each processor.
    testing::ProgramSetup setup;
    setup.cgroup = cgroup.folder;
    const pid_t child = testing::startProgram(
        {"c", "-ov", "-q", "20", "-j", "0", (dir / "in.ppm").string(), (dir / "all.zavro").string()},
        dir / "output", dir / "error", setup);
    const int most = mostThreadsWhileRunning(child);
    const int status = testing::waitForProgram(child);
    if (status == 124) GTEST_SKIP() << "cannot move a process into " << cgroup.folder;
    EXPECT_EQ(status, 0) << testing::readFile(dir / "error");
    EXPECT_EQ(most, 2);
    EXPECT_EQ(testing::readFile(dir / "all.zavro"), testing::readFile(dir / "one.zavro"));
}

TEST(Threads, ProgressOnlyOnTheCallersThread) {
    // The orientation trials run side by side on the pool; their progress
    // still reaches the callback on the thread that called the library.
    const int w = 96, h = 64;
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 37) ^ (i >> 5));
    const zavro_image image = rgbImage(pixels, w, h);
    struct Seen {
        std::thread::id caller = std::this_thread::get_id();
        int calls = 0, elsewhere = 0;
        bool trials = false;
    } seen;
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.optimise = ZAVRO_OPTIMISE_VISUAL;
    settings.threads = 4;
    settings.progress = [](void* user, const char* step, int, int) {
        Seen& s = *static_cast<Seen*>(user);
        ++s.calls;
        if (std::this_thread::get_id() != s.caller) ++s.elsewhere;
        if (std::string(step).starts_with("orientation trials")) s.trials = true;
        return 0;
    };
    settings.progress_user = &seen;
    uint8_t* stream = nullptr;
    size_t size = 0;
    ASSERT_EQ(zavro_encode(&image, &settings, &stream, &size), ZAVRO_OK);
    zavro_free(stream);
    EXPECT_GT(seen.calls, 0);
    EXPECT_EQ(seen.elsewhere, 0);
    EXPECT_TRUE(seen.trials);
}

}  // namespace
}  // namespace zavro
