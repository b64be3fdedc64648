// Length-limited canonical Huffman codes for the encoder: the heap build with its fixed tie
// rules, the cut to 16 bits and the canonical code values. Works in the caller's HuffmanWork;
// everything is fixed-size and nothing is allocated.
#include "codec/huffman.h"

#include <cstring>

namespace {

constexpr std::uint32_t KRAFT_UNITS = 1u << MAX_CODE_BITS;  // a complete code sums to 2^16

// Moves the entry at position p down until neither child is lighter. On equal children the
// left one is taken; an entry does not move below a child of equal frequency.
void siftDown(std::uint16_t* heap, const std::uint16_t* freq, int size, int p) {
    const std::uint16_t e = heap[p];
    const std::uint16_t fe = freq[e];
    while (2 * p <= size) {
        int c = 2 * p;
        if (c < size && freq[heap[c]] > freq[heap[c + 1]]) ++c;
        if (fe <= freq[heap[c]]) break;
        heap[p] = heap[c];
        p = c;
    }
    heap[p] = e;
}

// Counts the leaves per depth, cuts the tree to 16 levels (counting each unit of excess in
// lengthCuts) and hands the lengths out along the list of leaves, least frequent first.
void limitLengths(HuffmanWork* w, int n, int root, const std::uint16_t* leaves, int leafCount,
                  std::uint8_t* lengths) {
    std::uint16_t* const depthCount = w->depthCount;
    std::uint16_t* const walkNode = w->walkNode;
    std::uint16_t* const walkDepth = w->walkDepth;
    std::memset(depthCount, 0, sizeof w->depthCount);
    int top = 0;
    walkNode[top] = static_cast<std::uint16_t>(root);
    walkDepth[top] = 0;
    ++top;
    while (top > 0) {
        --top;
        const int node = walkNode[top];
        const int depth = walkDepth[top];
        if (node < n) {
            ++depthCount[depth > MAX_CODE_BITS ? MAX_CODE_BITS : depth];
            continue;
        }
        // The order of the visits does not change the counts.
        walkNode[top] = w->oneBranch[node];
        walkDepth[top] = static_cast<std::uint16_t>(depth + 1);
        ++top;
        walkNode[top] = w->zeroBranch[node];
        walkDepth[top] = static_cast<std::uint16_t>(depth + 1);
        ++top;
    }

    std::uint16_t sum = 0;  // 16-bit on purpose: a complete code wraps to 0
    for (int len = 1; len <= MAX_CODE_BITS; ++len)
        sum = static_cast<std::uint16_t>(sum + depthCount[len] * (KRAFT_UNITS >> len));
    while (sum != 0) {
        ++w->lengthCuts;
        --depthCount[MAX_CODE_BITS];
        for (int len = MAX_CODE_BITS - 1; len >= 1; --len) {
            if (depthCount[len] != 0) {
                --depthCount[len];
                depthCount[len + 1] = static_cast<std::uint16_t>(depthCount[len + 1] + 2);
                break;
            }
        }
        --sum;
    }

    int next = 0;
    for (int len = MAX_CODE_BITS; len >= 1; --len)
        for (int k = depthCount[len]; k > 0 && next < leafCount; --k)
            lengths[leaves[next++]] = static_cast<std::uint8_t>(len);
}

// Canonical code values from the lengths and the adjusted depth counts.
void assignCodes(const std::uint16_t* depthCount, int n, const std::uint8_t* lengths,
                 std::uint16_t* codes) {
    std::uint16_t start[MAX_CODE_BITS + 2] = {};
    for (int len = 1; len < MAX_CODE_BITS; ++len)
        start[len + 1] = static_cast<std::uint16_t>((start[len] + depthCount[len]) * 2);
    for (int i = 0; i < n; ++i) codes[i] = start[lengths[i]]++;
}

}  // namespace

std::uint16_t buildCode(HuffmanWork* w, int n, std::uint16_t* freq, std::uint8_t* lengths,
                        std::uint16_t* codes) {
    std::uint16_t* const heap = w->heap;
    std::memset(lengths, 0, static_cast<std::size_t>(n));
    int size = 0;
    heap[1] = 0;
    for (int i = 0; i < n; ++i)
        if (freq[i] != 0) heap[++size] = static_cast<std::uint16_t>(i);
    if (size < 2) {
        codes[heap[1]] = 0;
        return heap[1];
    }
    for (int p = size / 2; p >= 1; --p) siftDown(heap, freq, size, p);

    // The leaves are listed in codes[] in the order they leave the heap.
    int leafCount = 0;
    int nextNode = n;
    while (size > 1) {
        const std::uint16_t i = heap[1];
        if (i < n) codes[leafCount++] = i;
        heap[1] = heap[size--];
        siftDown(heap, freq, size, 1);
        const std::uint16_t j = heap[1];
        if (j < n) codes[leafCount++] = j;
        const int k = nextNode++;
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        w->zeroBranch[k] = i;
        w->oneBranch[k] = j;
        heap[1] = static_cast<std::uint16_t>(k);
        siftDown(heap, freq, size, 1);
    }
    const int root = nextNode - 1;
    limitLengths(w, n, root, codes, leafCount, lengths);
    assignCodes(w->depthCount, n, lengths, codes);
    return static_cast<std::uint16_t>(root);
}
