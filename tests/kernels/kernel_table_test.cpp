// The table's initialisation and the codec's one-time selection.
#include <cstdlib>
#include <cstring>

#include "kernels/kernel_harness.h"

namespace zavro::kernel_tests {
namespace {

// The harness asserts that the table is exactly as large as its pointer slots, so no padding bytes
// can upset a byte-wise comparison.
bool sameEntries(const KernelTable& a, const KernelTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(KernelTable, PlainSetIsThePlainForms) {
    KernelTable t;
    // Starts from junk bytes, so a slot that initKernels leaves unwritten shows as a difference
    // from the plain table.
    std::memset(&t, 0xff, sizeof t);
    EXPECT_TRUE(initKernels(t, KernelSet::Plain));
    EXPECT_TRUE(sameEntries(t, plainTable()));
    // Every slot is filled.
    const auto* slot = reinterpret_cast<const unsigned char*>(&plainTable());
    for (size_t i = 0; i < kKernelSlots; ++i) {
        void (*entry)();
        std::memcpy(&entry, slot + i * sizeof entry, sizeof entry);
        EXPECT_NE(entry, nullptr) << "slot " << i;
    }
}

TEST(KernelTable, AnUnavailableSetLeavesThePlainForms) {
    KernelTable t;
    // A call that returns false must still have filled t with the plain forms.
    if (!initKernels(t, KernelSet::Avx2)) {
        EXPECT_TRUE(sameEntries(t, plainTable()));
    } else {
        // Installed forms replace plain ones; the rest stay plain.
        EXPECT_FALSE(sameEntries(t, plainTable()));
    }
}

TEST(KernelTable, SelectionFollowsTheEnvironment) {
    KernelTable best;
    initKernels(best);
    const char* choice = std::getenv("ZAVRO_KERNELS");
    // Just the exact text "plain" changes the expectation; an unset variable or another value
    // expects the best set.
    const bool plainOnly = choice != nullptr && std::strcmp(choice, "plain") == 0;
    EXPECT_TRUE(sameEntries(kernels(), plainOnly ? plainTable() : best));
    EXPECT_EQ(&kernels(), &kernels());
}

}  // namespace
}  // namespace zavro::kernel_tests
