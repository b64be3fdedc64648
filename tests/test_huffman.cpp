// Code construction: the single-symbol results, the exact tie order of the heap, and the cut of
// deep trees to 16-bit codes with its count of cut units (the "17" marks).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/huffman.h"

namespace {

struct Built {
    int result;
    std::vector<int> lengths;
    std::vector<int> codes;
    std::uint32_t cuts;
};

Built build(const std::vector<std::uint16_t>& counts) {
    const int n = static_cast<int>(counts.size());
    std::vector<std::uint16_t> freq(2 * n - 1, 0);
    std::copy(counts.begin(), counts.end(), freq.begin());
    std::vector<std::uint8_t> lengths(n, 0xAA);
    std::vector<std::uint16_t> codes(n, 0xAAAA);
    Built b;
    auto work = std::make_unique<HuffmanWork>();
    work->lengthCuts = 0;
    b.result = buildCode(work.get(), n, freq.data(), lengths.data(), codes.data());
    b.cuts = work->lengthCuts;
    b.lengths.assign(lengths.begin(), lengths.end());
    b.codes.assign(codes.begin(), codes.end());
    return b;
}

// Sum of 2^(16 - length) over the used symbols: 65536 for a complete code.
std::uint32_t kraftUnits(const std::vector<int>& lengths) {
    std::uint32_t sum = 0;
    for (int len : lengths)
        if (len != 0) sum += 1u << (16 - len);
    return sum;
}

TEST(BuildCode, FewerThanTwoSymbols) {
    struct Case {
        std::vector<std::uint16_t> counts;
        int result;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0},
        {{0, 0, 7, 0}, 2},
        {{0, 0, 0, 1}, 3},
    };
    for (const Case& c : cases) {
        const Built b = build(c.counts);
        EXPECT_EQ(b.result, c.result);
        EXPECT_EQ(b.codes[c.result], 0);
        for (int len : b.lengths) EXPECT_EQ(len, 0);
    }
}

TEST(BuildCode, TwoSymbolsGetOneBitLowerSymbolFirst) {
    const Built b = build({0, 9, 0, 0, 2});
    EXPECT_GE(b.result, 5);
    EXPECT_EQ(b.lengths, (std::vector<int>{0, 1, 0, 0, 1}));
    EXPECT_EQ(b.codes[1], 0);
    EXPECT_EQ(b.codes[4], 1);
}

// Worked out by hand from the sift-down rules: the order in which equal leaves leave the heap
// decides which of them take the longer codes, and the lengths go out along that order.
TEST(BuildCode, EqualFrequenciesFollowTheHeapOrder) {
    struct Case {
        std::vector<std::uint16_t> counts;
        std::vector<int> lengths;
        std::vector<int> codes;
        int root;
    };
    const Case cases[] = {
        {{2, 1, 1, 1}, {1, 3, 2, 3}, {0, 6, 2, 7}, 6},
        {{1, 1, 1, 1, 1}, {3, 2, 2, 2, 3}, {6, 0, 1, 2, 7}, 8},
    };
    for (const Case& c : cases) {
        const Built b = build(c.counts);
        EXPECT_EQ(b.result, c.root);
        EXPECT_EQ(b.lengths, c.lengths);
        EXPECT_EQ(b.codes, c.codes);
    }
}

TEST(BuildCode, RootWeightIsTheTotalCount) {
    std::vector<std::uint16_t> freq(2 * 6 - 1, 0);
    const std::uint16_t counts[6] = {5, 0, 300, 1, 1, 16000};
    std::copy(counts, counts + 6, freq.begin());
    std::uint8_t lengths[6];
    std::uint16_t codes[6];
    HuffmanWork work{};
    const int root = buildCode(&work, 6, freq.data(), lengths, codes);
    EXPECT_EQ(freq[root], 16307);
}

TEST(BuildCode, CodesAreCanonical) {
    const Built b = build({10, 0, 3, 3, 1, 40, 0, 2, 2, 9});
    EXPECT_EQ(kraftUnits(b.lengths), 65536u);
    // Within the code space, shorter codes come first and equal lengths in symbol order.
    for (std::size_t i = 0; i < b.lengths.size(); ++i)
        for (std::size_t j = 0; j < b.lengths.size(); ++j) {
            if (i == j || b.lengths[i] == 0 || b.lengths[j] == 0) continue;
            const std::uint32_t ci = static_cast<std::uint32_t>(b.codes[i]) << (16 - b.lengths[i]);
            const std::uint32_t cj = static_cast<std::uint32_t>(b.codes[j]) << (16 - b.lengths[j]);
            if (b.lengths[i] < b.lengths[j] || (b.lengths[i] == b.lengths[j] && i < j)) {
                EXPECT_LT(ci, cj) << i << " " << j;
            }
        }
}

// Fibonacci counts over 20 symbols make a tree 19 levels deep: five leaves below 16 bits,
// an excess of three units, so three "17" marks.
TEST(BuildCode, DeepTreesAreCutTo16Bits) {
    std::vector<std::uint16_t> counts = {1, 1};
    while (counts.size() < 20)
        counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    const Built b = build(counts);
    EXPECT_EQ(b.cuts, 3u);
    EXPECT_EQ(b.lengths, (std::vector<int>{16, 16, 16, 16, 16, 16, 15, 13, 12, 11,
                                           10, 9,  8,  7,  6,  5,  4,  3,  2,  1}));
    EXPECT_EQ(kraftUnits(b.lengths), 65536u);
}

TEST(BuildCode, FullAlphabetStaysComplete) {
    std::vector<std::uint16_t> counts(511);
    std::uint32_t x = 12345;
    for (auto& c : counts) {
        x = x * 1103515245u + 12345u;
        c = static_cast<std::uint16_t>((x >> 16) % 40);
    }
    const Built b = build(counts);
    EXPECT_EQ(kraftUnits(b.lengths), 65536u);
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i] == 0, b.lengths[i] == 0);
}

}  // namespace
