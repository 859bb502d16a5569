// The zavro program against the conformance vectors of an independent
// implementation: every stream decodes to its listed images (deblocked or
// optimised-filter output, -ad output, raw -yuv output), and every listed
// image compresses, with its options, to exactly the listed stream.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "app/program_run.h"
#include "image/test_files.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

const std::string kVectors = std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/";

int runZavro(const std::string& arguments) { return testing::runProgram(arguments).status; }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

TEST(Vectors, DecodeEveryStream) {
    testing::ScratchDir dir;
    for (const auto& v : vectors::kDecodeVectors) {
        SCOPED_TRACE(v.stream);
        const std::string stream = quoted(kVectors + "decode/" + v.stream);
        const std::string out = (dir / "out").string();

        ASSERT_EQ(runZavro("d " + stream + " " + quoted(out)), 0);
        EXPECT_TRUE(testing::readFile(out) == testing::readFile(kVectors + "decode/" + v.image));

        ASSERT_EQ(runZavro("d -ad " + stream + " " + quoted(out)), 0);
        EXPECT_TRUE(testing::readFile(out) == testing::readFile(kVectors + "decode/" + v.imageAd));

        const int yuvStatus = runZavro("d -yuv " + stream + " " + quoted(out));
        if (v.yuv) {
            ASSERT_EQ(yuvStatus, 0);
            EXPECT_TRUE(testing::readFile(out) == testing::readFile(kVectors + "decode/" + v.yuv));
        } else {
            // Full-chroma streams refuse raw output.
            EXPECT_EQ(yuvStatus, 1);
        }
    }
}

TEST(Vectors, EncodeEveryImage) {
    testing::ScratchDir dir;
    for (const auto& v : vectors::kEncodeVectors) {
        SCOPED_TRACE(v.stream);
        std::string options;
        for (const auto& o : v.options) options += o + " ";
        const std::string out = (dir / "out.zavro").string();
        ASSERT_EQ(runZavro("c " + options + quoted(kVectors + "encode/" + v.input) + " " + quoted(out)), 0);
        EXPECT_TRUE(testing::readFile(out) == testing::readFile(kVectors + "encode/" + v.stream));
    }
}

}  // namespace
}  // namespace zavro
