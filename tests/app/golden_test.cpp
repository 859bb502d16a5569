// Golden hashes of whole runs on the full-size sample photographs: the
// stream, the decoded image and the -ad image. These streams are large
// enough to pass through the coder's block-wise output and input (several
// 8192-byte blocks), which the small conformance vectors never reach. A
// change that alters one byte fails here; a speed-up must leave every hash
// as it is.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/program_run.h"
#include "image/test_files.h"

namespace zavro {
namespace {

using testing::fnv1a;

int run(const std::string& arguments) { return testing::runProgram(arguments).status; }

TEST(Golden, SamplePhotographs) {
    struct Case {
        const char* image;
        const char* options;
        uint64_t stream, decoded, alternate;
    } cases[] = {
        {"camera.pgm", "", 0xc72bdfeec88fe277u, 0x90c619be7bea26e0u, 0xf4f3e22f6a7be054u},
        {"coffee.ppm", "", 0x10a2a5040db94242u, 0x8ef4ee745b0f9ad2u, 0xbdcc31d8a5e75046u},
        {"camera.pgm", "-q 80", 0x425b6a149ae6371fu, 0x9cbc6956b0eb32adu, 0x9cbc6956b0eb32adu},
        {"coffee.ppm", "-q 80", 0x651fc55b269c034bu, 0x249aa40c8ea4821au, 0x249aa40c8ea4821au},
        {"camera.pgm", "-q 20 -plc 0", 0xf9b18b6c48b41781u, 0xd30cab3b08c656feu, 0x2f4ed29f4c834155u},
        {"coffee.ppm", "-q 20 -plc 0", 0xd2de199636b59e2au, 0xbd6980475c82bd4au, 0x7bacfd935244263cu},
        // Rate targets: the search's choice (quality 35 for both) pinned too.
        {"camera.pgm", "-size 20000", 0x80fd06eeaa00a39au, 0xff38863bc2151424u, 0x0b75ef59a486c28cu},
        {"coffee.ppm", "-bpp 0.8", 0x3252a366f3096512u, 0xe920d8d4f4fd8554u, 0x4912fc1688015477u},
    };
    testing::ScratchDir dir;
    const std::string stream = "'" + (dir / "s.zavro").string() + "'";
    const std::string out = "'" + (dir / "out").string() + "'";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.options);
        const std::string input = "'" + std::string(ZAVRO_SOURCE_DIR) + "/samples/" + c.image + "'";
        ASSERT_EQ(run(std::string("c ") + c.options + " " + input + " " + stream), 0);
        EXPECT_EQ(fnv1a(testing::readFile(dir / "s.zavro")), c.stream);
        ASSERT_EQ(run("d " + stream + " " + out), 0);
        EXPECT_EQ(fnv1a(testing::readFile(dir / "out")), c.decoded);
        ASSERT_EQ(run("d -ad " + stream + " " + out), 0);
        EXPECT_EQ(fnv1a(testing::readFile(dir / "out")), c.alternate);
    }
}

}  // namespace
}  // namespace zavro
