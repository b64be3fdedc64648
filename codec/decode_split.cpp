// The parts of a stream decoded apart: the parse of a part's blocks into items (no output is
// needed for it, only each block's tables), the search for a likely block start, and the replay
// of the items into the output in stream order.
#include "codec/decode_split.h"

#include <cstring>

#include "codec/decode.h"
#include "codec/decode_entries.h"
#include "codec/stream_tables.h"

// The stub decodes every stream whole: none of this goes into its small build.
#if !defined(TUK_DECODE_SMALL)

static_assert(UNSQUEEZE_HEADER_PAD + 16 <= SPLIT_STREAM_PAD, "a parse may seek to a header's end");
// A block's reach: the header reader's look-ahead (a header of at most 1.6 KB, input taken
// UNSQUEEZE_INPUT_SIZE bytes at a time), BLOCK_MAX items of at most 52 bits, an 8-byte load.
static_assert(2048 + UNSQUEEZE_INPUT_SIZE + BLOCK_MAX * 52 / 8 + 16 <= SPLIT_BLOCK_REACH);

namespace {

// A command: bits 0-7 the literals before the match, 8-16 the match length - MIN_MATCH (or
// NO_MATCH: literals alone), 17-31 the distance - 1.
constexpr std::uint32_t RUN_MAX = 255;
constexpr std::uint32_t NO_MATCH = 0x1FF;
static_assert(LONGEST_LENGTH - MIN_MATCH < static_cast<int>(NO_MATCH));
static_assert(WINDOW_SIZE - 1 < 1 << 15);

inline std::uint32_t makeCommand(std::uint32_t run, std::uint32_t lengthField,
                                 std::uint32_t distValue) {
    return run | lengthField << 8 | distValue << 17;
}

// Literals are replayed 16 bytes at a time.
constexpr std::uint32_t LITERAL_STEP = 16;
static_assert(LITERAL_STEP <= SPLIT_OUTPUT_SLACK);
static_assert(SPLIT_COMMAND_MAX == RUN_MAX + LONGEST_LENGTH);
// Commands one block may add: one per item, one per RUN_MAX literals of a run, and the last.
constexpr std::uint32_t BLOCK_COMMANDS = BLOCK_MAX + BLOCK_MAX / RUN_MAX + 2;
static_assert(SPLIT_SEGMENT_MIN >= LITERAL_STEP + BLOCK_MAX + 4 * BLOCK_COMMANDS &&
              SPLIT_SEGMENT_MIN % 4 == 0);

// Command i of a segment: they are stored from its end down.
inline std::uint32_t* commandAt(const SplitItems* it, std::uint32_t i) {
    return reinterpret_cast<std::uint32_t*>(it->memory + it->bytes) - 1 - i;
}

// Room for one more block's items, and the LITERAL_STEP bytes a replay reads past the literals.
bool haveRoom(const SplitItems* it) {
    return it->literalCount + 4ull * it->commandCount + SPLIT_SEGMENT_MIN <= it->bytes;
}

// Where a parse stands between items: the bit reader (as in the chunked decoder's fast loop:
// `have` valid bits at the top of `bits`, the bits below them the true stream bits that follow,
// inPos the next byte to load) and the items made so far.
struct Parse {
    std::uint64_t bits;
    std::uint32_t have;
    std::uint32_t inPos;
    std::uint32_t mark;   // the literal that starts the run not yet in a command
    std::uint64_t bytes;  // the bytes the items in commands make
};

enum BlockEnd : std::uint8_t { BLOCK_DONE, BLOCK_STREAM_END, BLOCK_BAD };

// Adds the commands for the literals from p->mark on with the match after them.
inline void addCommand(SplitItems* it, Parse* p, std::uint32_t lengthField,
                       std::uint32_t distValue) {
    std::uint32_t run = it->literalCount - p->mark;
    p->bytes += run + (lengthField == NO_MATCH ? 0 : lengthField + MIN_MATCH);
    while (run > RUN_MAX) {
        *commandAt(it, it->commandCount++) = makeCommand(RUN_MAX, NO_MATCH, 0);
        run -= RUN_MAX;
    }
    *commandAt(it, it->commandCount++) = makeCommand(run, lengthField, distValue);
    p->mark = it->literalCount;
}

// Parses the `left` items of the block whose tables u holds, with the chunked decoder's fast
// loop's reader: a refill leaves at least 56 bits, a whole match (16 + 6 + 16 + 14 bits) or two
// literals and the next entry's root bits, and each entry is looked up before the refill ahead of
// it, so that the refill's merge is not on the path from one lookup to the next. Rounds of up
// to FAST_ITEMS items run while the block has that many left and the reader is far enough from
// the stream's end; the items after that are taken one at a time. Preconditions: the stream is
// followed by SPLIT_STREAM_PAD zero bytes; the segment has room for the block.
constexpr std::int32_t FAST_ITEMS = 4;
__attribute__((always_inline)) inline BlockEnd parseBlock(const Unsqueezer* u, const SplitStream* s,
                                                          std::int32_t left, Parse* p,
                                                          SplitItems* it) {
    const std::uint32_t* const symTable = u->symTable;
    const std::uint32_t* const distTable = u->distTable;
    // inPos counts from the first byte held; so do these.
    const std::uint8_t* const in = s->data;
    const std::uint64_t streamBits = 8ull * (s->bytes - s->origin);
    // Below it an item starts before the stream's last bit, whatever `have` is.
    const std::uint32_t fastLimit = s->bytes - s->origin > 16 ? s->bytes - s->origin - 16 : 0;
    std::uint64_t bits = p->bits;
    std::uint32_t have = p->have;
    std::uint32_t inPos = p->inPos;
    std::uint8_t* const literals = it->memory;
    std::uint32_t count = it->literalCount;
    std::uint32_t* const commandTop = commandAt(it, 0) + 1;
    std::uint32_t commands = it->commandCount;
    std::uint32_t mark = p->mark;
    std::uint64_t bytes = p->bytes;
    BlockEnd result = BLOCK_DONE;
#define LITERAL()                                                     \
    do {                                                              \
        UNSQUEEZE_DROP(entryBits(e));                                 \
        --left;                                                       \
        literals[count++] = static_cast<std::uint8_t>(entryValue(e)); \
        e = symTable[bits >> (64 - SYM_ROOT_BITS)];                   \
    } while (0)
    UNSQUEEZE_REFILL();
    std::uint32_t e = symTable[bits >> (64 - SYM_ROOT_BITS)];
    while (left > 0) {
        const bool fast = left >= FAST_ITEMS && inPos < fastLimit;
        if (!fast && inPos >= fastLimit && 8ull * inPos - have >= streamBits) {
            result = BLOCK_STREAM_END;
            break;
        }
        UNSQUEEZE_REFILL();
        if ((e & KIND_MASK) == KIND_LINK)
            e = symTable[entryValue(e) + ((bits << SYM_ROOT_BITS) >> (64 - entryExtra(e)))];
        if ((e & KIND_MASK) == KIND_PLAIN) {
            // Up to four literals, a refill before the third.
            LITERAL();
            if (fast && (e & KIND_MASK) == KIND_PLAIN) {
                LITERAL();
                if ((e & KIND_MASK) == KIND_PLAIN) {
                    UNSQUEEZE_REFILL();
                    LITERAL();
                    if ((e & KIND_MASK) == KIND_PLAIN) LITERAL();
                }
            }
            continue;
        }
        if ((e & KIND_MASK) != KIND_MATCH) {
            result = BLOCK_BAD;
            break;
        }
        const std::uint32_t len = entryValue(e) + entryExtraValue(bits, e);
        UNSQUEEZE_DROP(entryBits(e));
        std::uint32_t d = distTable[bits >> (64 - SHORT_ROOT_BITS)];
        UNSQUEEZE_REFILL();
        if ((d & KIND_MASK) == KIND_LINK)
            d = distTable[entryValue(d) + ((bits << SHORT_ROOT_BITS) >> (64 - entryExtra(d)))];
        if ((d & KIND_MASK) != KIND_MATCH) {
            result = BLOCK_BAD;
            break;
        }
        const std::uint32_t distValue = distanceOf(entryValue(d) + entryExtraValue(bits, d)) - 1;
        UNSQUEEZE_DROP(entryBits(d));
        e = symTable[bits >> (64 - SYM_ROOT_BITS)];
        --left;
        std::uint32_t run = count - mark;
        bytes += run + len;
        while (run > RUN_MAX) {
            *(commandTop - 1 - commands++) = makeCommand(RUN_MAX, NO_MATCH, 0);
            run -= RUN_MAX;
        }
        *(commandTop - 1 - commands++) = makeCommand(run, len - MIN_MATCH, distValue);
        mark = count;
    }
#undef LITERAL
    it->literalCount = count;
    it->commandCount = commands;
    p->mark = mark;
    p->bytes = bytes;
    p->bits = bits;
    p->have = have;
    p->inPos = inPos;
    return result;
}

// The block parse as built for any processor of the architecture, and with the bit-manipulation
// instructions (BMI2), chosen where the processor has them.
BlockEnd parseBlockPlain(const Unsqueezer* u, const SplitStream* s, std::int32_t left, Parse* p,
                         SplitItems* it) {
    return parseBlock(u, s, left, p, it);
}
#if defined(__x86_64__)
__attribute__((target("bmi,bmi2"))) BlockEnd parseBlockBmi2(const Unsqueezer* u,
                                                            const SplitStream* s, std::int32_t left,
                                                            Parse* p, SplitItems* it) {
    return parseBlock(u, s, left, p, it);
}
BlockEnd parseBlockFastest(const Unsqueezer* u, const SplitStream* s, std::int32_t left, Parse* p,
                           SplitItems* it) {
    if (__builtin_cpu_supports("bmi2")) return parseBlockBmi2(u, s, left, p, it);
    return parseBlockPlain(u, s, left, p, it);
}
#else
BlockEnd parseBlockFastest(const Unsqueezer* u, const SplitStream* s, std::int32_t left, Parse* p,
                           SplitItems* it) {
    return parseBlockPlain(u, s, left, p, it);
}
#endif

// Sets the bit reader at stream bit `at`.
void seek(const SplitStream* s, std::uint64_t at, Parse* p) {
    at -= 8ull * s->origin;
    p->inPos = static_cast<std::uint32_t>(at >> 3);
    p->bits = loadBigEndian64(s->data + p->inPos) << (at & 7);
    p->inPos += 7;
    p->have = 56 - static_cast<std::uint32_t>(at & 7);
}

// Reads the block header at stream bit `at` into u (see unsqueezeHeaderAt). Short of the
// stream's end the header reader is given the bytes held but the zero padding it reads past its
// `bytes`, which a block that passed the reach test never comes near.
std::uint64_t headerAt(Unsqueezer* u, const SplitStream* s, std::uint64_t at) {
    const std::uint32_t held =
        s->end == s->bytes ? s->bytes - s->origin : s->end - s->origin - UNSQUEEZE_HEADER_PAD;
    const std::uint64_t next = unsqueezeHeaderAt(u, s->data, held, at - 8ull * s->origin);
    return next == UNSQUEEZE_NO_HEADER ? next : next + 8ull * s->origin;
}

// Whether s holds the bytes a block starting at byte `at` may need, asking for more if not.
bool holdsBlockAt(SplitStream* s, std::uint64_t at) {
    const auto fits = [&] {
        return at >= s->origin && (s->end == s->bytes || at + SPLIT_BLOCK_REACH <= s->end);
    };
    if (fits()) return true;
    return s->more != nullptr && s->more(s->user, s, static_cast<std::uint32_t>(at)) && fits();
}

}  // namespace

SplitEnd splitParse(Unsqueezer* u, SplitStream* s, std::uint64_t start, std::uint64_t stop,
                    std::uint64_t maxProduced, SplitItems* first, const SplitStore* store,
                    std::uint64_t* end) {
    const std::uint64_t streamBits = 8ull * s->bytes;
    SplitItems* items = first;
    for (SplitItems* k = first; k != nullptr; k = k->next) k->literalCount = k->commandCount = 0;
    Parse p{0, 0, 0, 0, 0};
    std::uint64_t pos = start;
    SplitEnd how;
    for (;;) {
        if (pos >= streamBits) {
            how = SPLIT_STREAM_END;
            break;
        }
        if (pos >= stop) {
            how = SPLIT_BOUNDARY;
            break;
        }
        if (!haveRoom(items)) {
            // The run of literals not yet in a command stays with its segment.
            if (items->literalCount != p.mark) addCommand(items, &p, NO_MATCH, 0);
            if (items->next == nullptr) items->next = store->take(store->user);
            if (items->next == nullptr) {
                how = SPLIT_FULL;
                break;
            }
            items = items->next;
            p.mark = 0;
            if (!haveRoom(items)) {
                how = SPLIT_FULL;
                break;
            }
        }
        if (!holdsBlockAt(s, pos >> 3)) {
            how = SPLIT_FULL;
            break;
        }
        const std::uint64_t next = headerAt(u, s, pos);
        if (next == UNSQUEEZE_NO_HEADER) {
            how = SPLIT_BAD;
            break;
        }
        seek(s, next, &p);
        const BlockEnd block = parseBlockFastest(u, s, u->itemsLeft, &p, items);
        pos = 8ull * (p.inPos + static_cast<std::uint64_t>(s->origin)) - p.have;
        if (block != BLOCK_DONE) {
            how = block == BLOCK_BAD ? SPLIT_BAD : SPLIT_STREAM_END;
            break;
        }
        // Long runs of literals go into commands block by block, so that a block's room holds.
        while (items->literalCount - p.mark >= RUN_MAX) {
            *commandAt(items, items->commandCount++) = makeCommand(RUN_MAX, NO_MATCH, 0);
            p.mark += RUN_MAX;
            p.bytes += RUN_MAX;
        }
        if (p.bytes + (items->literalCount - p.mark) > maxProduced) {
            how = SPLIT_FULL;
            break;
        }
    }
    if (items->literalCount != p.mark) addCommand(items, &p, NO_MATCH, 0);
    // Segments left over from an earlier parse stay linked, empty.
    for (SplitItems* k = items->next; k != nullptr; k = k->next)
        k->literalCount = k->commandCount = 0;
    *end = pos;
    return how;
}

std::uint64_t splitFindStart(Unsqueezer* u, SplitStream* s, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t streamBits = 8ull * s->bytes;
    if (to > streamBits) to = streamBits;
    for (std::uint64_t byte = from >> 3; 8 * byte < to; ++byte) {
        if (!holdsBlockAt(s, byte)) return SPLIT_NO_START;
        // Bit k (from the top) of `ones` is set when 14 one bits start at stream bit 8 * byte + k:
        // an item count of BLOCK_MAX.
        const std::uint64_t w = loadBigEndian64(s->data + (byte - s->origin));
        const std::uint64_t two = w & (w << 1);
        const std::uint64_t four = two & (two << 2);
        const std::uint64_t eight = four & (four << 4);
        const std::uint64_t ones = eight & (four << 8) & (two << 12);
        static_assert(ITEM_COUNT_BITS == 14);
        std::uint32_t starts = static_cast<std::uint32_t>(ones >> 56);
        if (byte == from >> 3) starts &= 0xFFu >> (from & 7);
        while (starts != 0) {
            const int k = __builtin_clz(starts) - 24;
            const std::uint64_t at = 8 * byte + static_cast<std::uint64_t>(k);
            if (at >= to) return SPLIT_NO_START;
            if (headerAt(u, s, at) != UNSQUEEZE_NO_HEADER) return at;
            starts &= ~(0x80u >> k);
        }
    }
    return SPLIT_NO_START;
}

void splitOutputStart(std::uint8_t* out) {
    std::memset(out - WINDOW_SIZE, 0, WINDOW_SIZE - PREHISTORY_SPACES);
    std::memset(out - PREHISTORY_SPACES, ' ', PREHISTORY_SPACES);
}

std::uint32_t splitReplay(SplitCursor* cursor, std::uint8_t* out, std::uint32_t room,
                          std::uint64_t left) {
    const bool last = left <= room;
    const std::uint32_t limit = last ? static_cast<std::uint32_t>(left) : room;
    std::uint32_t made = 0;
    while (cursor->segment != nullptr) {
        const SplitItems* items = cursor->segment;
        const std::uint8_t* literal = items->memory + cursor->literal;
        std::uint32_t i = cursor->command;
        for (; i < items->commandCount; ++i) {
            const std::uint32_t c = *commandAt(items, i);
            const std::uint32_t run = c & RUN_MAX;
            const std::uint32_t lengthField = (c >> 8) & NO_MATCH;
            const std::uint32_t len = lengthField == NO_MATCH ? 0 : lengthField + MIN_MATCH;
            const std::uint32_t dist = (c >> 17) + 1;
            std::uint8_t* const at = out + made;
            if (run + len > limit - made) {
                if (last) {
                    // The stream ends within this command: byte by byte up to its end.
                    const std::uint32_t n = run < limit - made ? run : limit - made;
                    std::memcpy(at, literal, n);
                    for (std::uint8_t* o = at + n; o < out + limit; ++o) *o = *(o - dist);
                    made = limit;
                }
                cursor->command = i;
                cursor->literal = static_cast<std::uint32_t>(literal - items->memory);
                return made;
            }
            // LITERAL_STEP bytes whatever the run (most runs are shorter), so that only long
            // runs take a branch that depends on it: up to LITERAL_STEP bytes past the run and
            // COPY_PAST past the match, later output or the slack.
            std::memcpy(at, literal, LITERAL_STEP);
            for (std::uint32_t k = LITERAL_STEP; k < run; k += LITERAL_STEP)
                std::memcpy(at + k, literal + k, LITERAL_STEP);
            literal += run;
            if (len != 0) copyMatch(at + run, dist, len);
            made += run + len;
        }
        cursor->segment = items->next;
        cursor->command = 0;
        cursor->literal = 0;
    }
    return made;
}

namespace {

// A part's bytes as splitDecodeMemory shows them: copied into the window from the whole stream,
// up to `limit` (the part's last byte, or the stream's end with the zero bytes after it).
struct MemoryWindow {
    const std::uint8_t* data;
    std::uint32_t limit;
    std::uint8_t* window;
    std::uint32_t windowBytes;
};

bool moreFromMemory(void* user, SplitStream* s, std::uint32_t from) {
    const MemoryWindow* w = static_cast<const MemoryWindow*>(user);
    if (from > w->limit) return false;
    const std::uint32_t room = w->windowBytes - SPLIT_STREAM_PAD;
    const std::uint32_t to = w->limit - from > room ? from + room : w->limit;
    std::memcpy(w->window, w->data + from, to - from);
    if (to == s->bytes) std::memset(w->window + (to - from), 0, SPLIT_STREAM_PAD);
    s->data = w->window;
    s->origin = from;
    s->end = to;
    return true;
}

}  // namespace

bool splitDecodeMemory(Unsqueezer* u, const std::uint8_t* data, std::uint32_t bytes, int method,
                       int parts, std::uint32_t size, const SplitStore* store, std::uint8_t* window,
                       std::uint32_t windowBytes, const CodecWriter* writer) {
    constexpr int PARTS_MAX = 64;
    if (parts < 1 || parts > PARTS_MAX || windowBytes < SPLIT_WINDOW_MIN) return false;
    unsqueezeStartHeaders(u, method);
    const auto startOf = [&](int k) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytes) *
                                          static_cast<std::uint64_t>(k) /
                                          static_cast<std::uint64_t>(parts));
    };
    struct Part {
        SplitStream stream;
        MemoryWindow bytes;
        std::uint64_t start, stop, end;
        SplitEnd how;
        SplitItems items;
    } part[PARTS_MAX];
    for (int k = 0; k < parts; ++k) {
        Part& p = part[k];
        const std::uint32_t from = startOf(k);
        std::uint32_t to = bytes;
        if (k + 1 < parts && bytes - startOf(k + 1) > SPLIT_BLOCK_REACH)
            to = startOf(k + 1) + SPLIT_BLOCK_REACH;
        p.bytes = MemoryWindow{data, to, window, windowBytes};
        p.stream = SplitStream{nullptr, 0, 0, bytes, method, moreFromMemory, &p.bytes};
        moreFromMemory(&p.bytes, &p.stream, from);
        p.stop = k + 1 < parts ? 8ull * startOf(k + 1) : ~std::uint64_t{0};
        p.items = SplitItems{nullptr, 0, 0, 0, nullptr};
        p.start = SPLIT_NO_START;
        if (k == 0) continue;
        // As a worker parses it: from the first likely start whose parse keeps to the format.
        for (std::uint64_t at = 8ull * from;; ++at) {
            at = splitFindStart(u, &p.stream, at, p.stop);
            if (at == SPLIT_NO_START) break;
            p.how = splitParse(u, &p.stream, at, p.stop, size + std::uint64_t{LONGEST_LENGTH},
                               &p.items, store, &p.end);
            const bool endsStream = p.how == SPLIT_BAD && p.end + 8 > 8ull * bytes;
            if (p.how == SPLIT_BOUNDARY || p.how == SPLIT_STREAM_END || endsStream) {
                p.start = at;
                break;
            }
        }
    }
    std::uint8_t* const out = u->window;
    splitOutputStart(out);
    std::uint64_t expected = 0;
    std::uint64_t left = size;
    std::uint32_t filled = 0;
    for (int k = 0; k < parts && left != 0; ++k) {
        Part& p = part[k];
        if (p.start != expected) {
            p.start = expected;
            moreFromMemory(&p.bytes, &p.stream, startOf(k));
            p.how = splitParse(u, &p.stream, expected, p.stop, size + std::uint64_t{LONGEST_LENGTH},
                               &p.items, store, &p.end);
        }
        SplitCursor cursor{&p.items, 0, 0};
        for (;;) {
            const std::uint32_t n = splitReplay(&cursor, out + filled, WINDOW_SIZE - filled, left);
            if (!writer->write(writer->user, out + filled, n)) return false;
            filled += n;
            left -= n;
            if (left == 0 || cursor.segment == nullptr) break;
            std::memmove(out - WINDOW_SIZE, out + filled - WINDOW_SIZE, WINDOW_SIZE);
            filled = 0;
        }
        if (left != 0 && p.how != SPLIT_BOUNDARY) return false;
        expected = p.end;
    }
    return left == 0;
}

#endif
