/*
 * Pins chosen entries of the four QP tables at compile time, then walks indexes 1 to 100 at run
 * time to check that no table falls and that two chroma tables stay at or below 80. A wrong pinned
 * entry stops the build, while a broken slope shows as a failed test.
 */
#include <gtest/gtest.h>

#include "bitstream/qp_tables.h"

namespace zavro {
namespace {

TEST(QpTables, PinnedEntries) {
    static_assert(lumaQpTable[0] == 16 && lumaQpTable[60] == 64 && lumaQpTable[96] == 91 &&
                  lumaQpTable[97] == 93 && lumaQpTable[100] == 97);
    static_assert(chromaQpTable[0] == 10 && chromaQpTable[60] == 54 && chromaQpTable[92] == 80 &&
                  chromaQpTable[100] == 80);
    static_assert(chromaQpTableMse[60] == 62 && chromaQpTableMse[29] == 38 &&
                  chromaQpTableMse[85] == 80);
    static_assert(chromaQpTableMseFull[0] == 0 && chromaQpTableMseFull[5] == 0 &&
                  chromaQpTableMseFull[6] == 1 && chromaQpTableMseFull[11] == 7 &&
                  chromaQpTableMseFull[60] == 60);
    // From index 70 upwards the two MSE tables must agree; below that they may differ, as at 60,
    // where one holds 60 and the other 62.
    for (int i = 70; i <= 100; ++i) EXPECT_EQ(chromaQpTableMseFull[i], chromaQpTableMse[i]) << i;
    for (int i = 1; i <= 100; ++i) {
        // Every table rises with qualityIndex and stays in the range of its QP.
        EXPECT_GE(lumaQpTable[i], lumaQpTable[i - 1]);
        EXPECT_GE(chromaQpTable[i], chromaQpTable[i - 1]);
        EXPECT_GE(chromaQpTableMse[i], chromaQpTableMse[i - 1]);
        EXPECT_GE(chromaQpTableMseFull[i], chromaQpTableMseFull[i - 1]);
        EXPECT_LE(chromaQpTable[i], 80);
        EXPECT_LE(chromaQpTableMse[i], 80);
    }
}

}  // namespace
}  // namespace zavro
