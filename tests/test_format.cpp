// Tests of the archive format: CRC-32, the block reader and writer, entry copying and the search
// for an archive behind a stub. Archives are small byte strings built here and read from memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/block_io.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/signature.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/brk.h"
#include "dos/file.h"
#include "frontend/settings.h"
#include "support_entryops.h"

namespace {

using Bytes = std::string;

// The 28-byte entry of A.TXT holding "abc", stored, 2 Jan 1993 14:05:08, archive attribute.
const Bytes EXAMPLE_ENTRY(
    "\x17\x41\x00\x03\x00\x00\x00\x03\x00\x00\x00\xA4\x70\x22\x1A\x20"
    "\xC2\x41\x24\x35\x41\x2E\x54\x58\x54\x61\x62\x63",
    28);

struct EntrySpec {
    std::uint8_t method = 0;
    std::uint32_t compressed = 0;
    std::uint32_t original = 0;
    std::uint32_t crc = 0;
    std::string name = "F";
    Bytes data;
    int sumDelta = 0;  // added to the correct header sum
};

// An entry block built by hand, independent of the writer under test.
Bytes entryBlock(const EntrySpec& s) {
    FixtureEntry e;
    e.name = s.name;
    e.data = s.data;
    e.method = s.method;
    e.compressedSize = s.compressed;
    e.originalSize = s.original;
    e.crc = s.crc;
    e.sumDelta = s.sumDelta;
    return ::entryBlock(e);
}

Bytes storedEntry(const std::string& name, const Bytes& data) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return entryBlock(e);
}

// Reads an archive body (blocks) from memory through inArchive.
class ArchiveReader : public ::testing::Test {
   protected:
    Bytes bytes;
    // The reader's state is global, so each test starts from a known one: CRC tables set up before
    // any check, default settings, '/' as the separator names are turned into with '\\' as the one
    // turned from, and no pending break, which would make readBlock report the end.
    void SetUp() override {
        crc32Init();
        resetSettings();
        pathSep = '/';
        foreignSep = '\\';
        breakCount = 0;
    }
    // Both archives are globals shared by every test, so they are closed and set to null here; a
    // test that closes one early must null it too, as the loops below do.
    void TearDown() override {
        if (inArchive) dosClose(inArchive);
        inArchive = nullptr;
        if (outArchive) dosClose(outArchive);
        outArchive = nullptr;
        breakCount = 0;
    }
    // Keeps the input in bytes, which the round-trip tests compare the output against, and opens
    // it as inArchive.
    void open(const Bytes& b) {
        bytes = b;
        inArchive = dosMemOpen(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        ASSERT_NE(inArchive, nullptr);
    }
    Bytes written() const {
        std::uint32_t n = 0;
        const unsigned char* p = dosMemData(outArchive, &n);
        return Bytes(reinterpret_cast<const char*>(p), n);
    }
};

// Starting from 0 gives the finished CRC of one buffer; passing the result back in continues it
// over more bytes.
std::uint32_t crcOf(const void* data, std::size_t n) {
    return crc32Update(0, data, static_cast<std::uint32_t>(n));
}

// The byte-at-a-time rule, built from scratch, as the reference for the fast loop.
std::uint32_t referenceCrc(const unsigned char* p, std::size_t n) {
    // Reflected CRC-32, one bit at a time: an all-ones start, the polynomial 0xEDB88320 and an
    // inverted result.
    std::uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(Crc32, KnownValues) {
    crc32Init();
    // "123456789" gives the standard CRC-32 check value; an empty run gives 0.
    EXPECT_EQ(crcOf("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crcOf("abc", 3), 0x352441C2u);
    EXPECT_EQ(crcOf("", 0), 0u);
}

// Short runs take the byte tables, runs of 64 bytes and more the carry-less folding where the
// processor has it (256 and more in wide registers where it has those): every length up to a few
// lanes, longer ones, every alignment of 16.
TEST(Crc32, FastLoopsMatchByteRuleAtEveryLengthAndAlignment) {
    crc32Init();
    std::vector<unsigned char> buf(70000);
    std::uint32_t x = 12345;
    for (auto& b : buf) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; n <= 400; ++n)
            ASSERT_EQ(crcOf(buf.data() + offset, n), referenceCrc(buf.data() + offset, n))
                << "offset " << offset << " length " << n;
        // The longest run, 69983 bytes at offset 15, ends at byte 69998, still inside the 70000.
        for (std::size_t n : {511, 512, 527, 768, 1023, 1024, 1040, 4097, 32768, 69983})
            ASSERT_EQ(crcOf(buf.data() + offset, n), referenceCrc(buf.data() + offset, n))
                << "offset " << offset << " length " << n;
    }
    // Split updates continue the same check, whichever loop each part takes.
    for (std::uint32_t split : {0u, 1u, 33u, 64u, 100u, 32768u}) {
        std::uint32_t crc = crc32Update(0, buf.data(), split);
        // A zero-length update must return the CRC it was given unchanged.
        crc = crc32Update(crc, buf.data() + split, 0);
        crc = crc32Update(crc, buf.data() + split, 40000 - split);
        EXPECT_EQ(crc, referenceCrc(buf.data(), 40000)) << "split at " << split;
    }
}

TEST_F(ArchiveReader, WritesTheExampleEntryByteForByte) {
    outArchive = dosMemCreate();
    // currentEntry is global; clearing it drops fields left by earlier tests.
    currentEntry = {};
    currentEntry.method = 0;
    currentEntry.compressedSize = currentEntry.originalSize = 3;
    currentEntry.time = 0x70A4;
    currentEntry.date = 0x1A22;
    currentEntry.attributes = 0x20;
    std::strcpy(currentEntry.name, "A.TXT");
    // 18 fixed bytes plus the 5 of "A.TXT" give the 23 that readBlock reports for this entry in
    // the next test.
    currentEntry.headerLength = FIXED_HEADER_SIZE + 5;
    currentEntry.crc = crc32Update(0, "abc", 3);
    // Checking the sum first means a mismatch in the written bytes points at the writer, not the
    // sum.
    EXPECT_EQ(headerSumOf(), 0x41);
    writeEntryHeader();
    std::uint32_t crc = 0;
    // writeCounted returns the count written and carries crc over the same bytes, giving the CRC
    // of "abc" that the Crc32 test expects.
    EXPECT_EQ(writeCounted("abc", 3, outArchive, &crc), 3u);
    EXPECT_EQ(crc, 0x352441C2u);
    EXPECT_EQ(written(), EXAMPLE_ENTRY);
}

TEST_F(ArchiveReader, ReadsTheExampleEntryAndLeavesInputAtItsData) {
    open(EXAMPLE_ENTRY);
    // For an entry, readBlock returns its header length and reads no data, so the input stands at
    // the first data byte.
    ASSERT_EQ(readBlock(), 23);
    EXPECT_EQ(currentEntry.method, 0);
    EXPECT_EQ(currentEntry.compressedSize, 3u);
    EXPECT_EQ(currentEntry.originalSize, 3u);
    EXPECT_EQ(currentEntry.time, 0x70A4);
    EXPECT_EQ(currentEntry.date, 0x1A22);
    EXPECT_EQ(currentEntry.attributes, 0x20);
    EXPECT_EQ(currentEntry.crc, 0x352441C2u);
    EXPECT_STREQ(currentEntry.name, "A.TXT");
    EXPECT_EQ(currentEntry.headerLength, 23);
    EXPECT_EQ(dosGetc(inArchive), 'a');
}

TEST_F(ArchiveReader, CommentAndSpecialBlocksAreSkippedToTheNextEntry) {
    struct Case {
        int type;
        std::uint32_t length;
    };
    // Zero lengths are included: a special block with no body must still be passed exactly.
    for (Case c : {Case{2, 0}, Case{2, 5}, Case{7, 300}, Case{18, 0}, Case{18, 4}}) {
        SCOPED_TRACE(c.type);
        Bytes b(1, static_cast<char>(c.type));
        b += le16(c.length);
        b += Bytes(c.length, '\x17');  // bytes that would look like entries if read as blocks
        b += EXAMPLE_ENTRY;
        open(b);
        ASSERT_EQ(readBlock(), c.type);
        skipSpecialBlock();
        EXPECT_EQ(readBlock(), 23);
        // readBlock leaves the data unread, so it is skipped before the next block can be read.
        skipBytes(currentEntry.compressedSize);
        EXPECT_EQ(readBlock(), BLOCK_END);  // no end byte: the input simply ends
        dosClose(inArchive);
        inArchive = nullptr;
    }
}

TEST_F(ArchiveReader, CommentBlockLeavesInputAfterTheTypeByte) {
    Bytes b("\x01", 1);
    b += le16(3 + 7);
    b += le16(3);
    b += '\0';
    b += le32(0x352441C2u);
    b += "abc";
    b += Bytes(1, '\0');
    open(b);
    ASSERT_EQ(readBlock(), BLOCK_COMMENT);
    // Only the type byte has been consumed: the next byte is 10, the low byte of the length 3 + 7.
    EXPECT_EQ(dosGetc(inArchive), 10);
    // 8 covers the length's high byte, the two-byte text length, the zero byte and the four CRC
    // bytes; 3 is "abc". The trailing zero byte then reads as BLOCK_END.
    skipBytes(8 + 3);
    EXPECT_EQ(readBlock(), BLOCK_END);
}

TEST_F(ArchiveReader, InputEndingInsideTheBlockSequenceReadsAsTheEnd) {
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{10}, std::size_t{24}}) {
        SCOPED_TRACE(cut);
        open(EXAMPLE_ENTRY.substr(0, cut));
        EXPECT_EQ(readBlock(), BLOCK_END);
        dosClose(inArchive);
        inArchive = nullptr;
    }
    Bytes special("\x05\x03", 2);  // length cut in half
    open(special);
    ASSERT_EQ(readBlock(), 5);
    // With only one byte of length present, skipSpecialBlock must still return so that the next
    // read reports the end.
    skipSpecialBlock();
    EXPECT_EQ(readBlock(), BLOCK_END);
}

TEST_F(ArchiveReader, PendingBreakReadsAsTheEnd) {
    open(EXAMPLE_ENTRY);
    // A pending break makes readBlock report the end even though a whole entry follows.
    breakCount = 1;
    EXPECT_EQ(readBlock(), BLOCK_END);
}

TEST_F(ArchiveReader, EqualSizesAreAcceptedAndTheMethodByteIsKept) {
    EntrySpec s;
    // 0x14 & METHOD_MASK gives 4: currentEntry keeps the whole byte, and the masked bits give the
    // method.
    s.method = 0x14;
    s.compressed = s.original = 1000;
    open(entryBlock(s));
    // The default name "F" adds one byte to the fixed header.
    ASSERT_EQ(readBlock(), FIXED_HEADER_SIZE + 1);
    EXPECT_EQ(currentEntry.method, 0x14);
    EXPECT_EQ(currentEntry.method & METHOD_MASK, 4);
}

TEST(ArchiveReaderDeath, BadHeadersEndTheRun) {
    // The threadsafe style runs each statement in a newly started copy of the test program, so the
    // statement sets up every global it reads itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int sumDelta;
        std::uint32_t compressed, original;
        int code;
        const char* message;
    };
    // A sum off by one in either direction exits with 19; a compressed size above the original
    // exits with 20. The messages are regular expressions, hence the escaped parentheses.
    for (Case c :
         {Case{1, 3, 3, 19, "\nHeader sum error!\n"}, Case{-1, 3, 3, 19, "\nHeader sum error!\n"},
          Case{0, 4, 3, 20, "\nHeader corrupted \\(compressed size > original size\\)!\n"}}) {
        EntrySpec s;
        s.sumDelta = c.sumDelta;
        s.compressed = c.compressed;
        s.original = c.original;
        Bytes b = entryBlock(s);
        EXPECT_EXIT(
            {
                resetSettings();
                breakCount = 0;
                inArchive = dosMemOpen(b.data(), static_cast<std::uint32_t>(b.size()));
                readBlock();
            },
            ::testing::ExitedWithCode(c.code), c.message);
    }
}

TEST_F(ArchiveReader, NameSeparatorsAreConvertedToPathSep) {
    struct Case {
        char pathSep, foreignSep;
        const char* stored;
        const char* read;
    };
    for (Case c : {Case{'/', '\\', "DIR\\SUB\\F.C", "DIR/SUB/F.C"},
                   Case{'/', '\\', "\\ROOT/F.C", "/ROOT/F.C"},
                   Case{'\\', '/', "DIR/SUB/F.C", "DIR\\SUB\\F.C"}}) {
        SCOPED_TRACE(c.stored);
        // readBlock turns foreignSep into pathSep throughout the name, so a leading backslash
        // becomes a leading '/', and with the two swapped '/' becomes '\\'.
        pathSep = c.pathSep;
        foreignSep = c.foreignSep;
        open(storedEntry(c.stored, ""));
        ASSERT_GT(readBlock(), BLOCK_SPECIAL_LAST);
        EXPECT_STREQ(currentEntry.name, c.read);
        dosClose(inArchive);
        inArchive = nullptr;
    }
}

TEST_F(ArchiveReader, LongestNameGivesHeaderLength255AndRoundTrips) {
    std::string name(MAX_NAME_LENGTH, 'N');
    open(storedEntry(name, "xy"));
    // 255 less the 18 fixed bytes makes this name 237 bytes long.
    ASSERT_EQ(readBlock(), 255);
    EXPECT_EQ(std::strlen(currentEntry.name), static_cast<std::size_t>(MAX_NAME_LENGTH));
    outArchive = dosMemCreate();
    // copyEntry writes the header just read and then the entry's data, which must give back the
    // input byte for byte.
    copyEntry("ARC.TUK");
    EXPECT_EQ(written(), bytes);
}

TEST_F(ArchiveReader, CopyEntryCopiesHeaderAndDataInChunks) {
    // Two full chunks and 17 bytes more take the copy through a final partial chunk; the i * 7
    // pattern makes a misplaced chunk show.
    Bytes data(COPY_CHUNK * 2 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    Bytes entry = storedEntry("BIG.BIN", data);
    open(entry + EXAMPLE_ENTRY);
    ASSERT_GT(readBlock(), BLOCK_SPECIAL_LAST);
    outArchive = dosMemCreate();
    copyEntry("ARC.TUK");
    EXPECT_EQ(written(), entry);
    EXPECT_EQ(readBlock(), 23);  // the input stands right after the copied data
}

TEST(ArchiveReaderDeath, CopyOfTruncatedDataIsAReadError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EntrySpec s;
    s.name = "T";
    // The header claims 10 bytes but only 5 follow, so the copy runs out of input and exits with
    // 5, naming the archive it was given.
    s.compressed = s.original = 10;
    s.data = "12345";
    Bytes b = entryBlock(s);
    EXPECT_EXIT(
        {
            crc32Init();
            resetSettings();
            breakCount = 0;
            inArchive = dosMemOpen(b.data(), static_cast<std::uint32_t>(b.size()));
            outArchive = dosMemCreate();
            readBlock();
            copyEntry("ARC.TUK");
        },
        ::testing::ExitedWithCode(5), "Can't read \\(ARC.TUK\\)!");
}

TEST_F(ArchiveReader, ArchiveHeaderIsCheckedAndGivesTheHostSystem) {
    char sig[SIGNATURE_SIZE];
    makeSignature(sig);
    EXPECT_EQ(std::string(sig, SIGNATURE_SIZE), "RWTUK1");
    struct Case {
        Bytes header;
        int result;
    };
    Bytes good(sig, SIGNATURE_SIZE);
    // readArchiveHeader returns the byte after the signature, 0 or 8 here, and -1 for another
    // signature, for a signature followed by only the one zero byte appended below, and for that
    // zero byte alone.
    for (const Case& c : {Case{good + Bytes("\x00\x03", 2), 0}, Case{good + "\x08\x03", 8},
                          Case{Bytes("RWTUK2\x00\x03", 8), -1}, Case{good, -1}, Case{"", -1}}) {
        open(c.header + Bytes(1, '\0'));
        EXPECT_EQ(readArchiveHeader(), c.result);
        dosClose(inArchive);
        inArchive = nullptr;
    }
}

TEST(Signature, FoundFromOffsetOneWhollyInsideTheScannedBytes) {
    char sig[SIGNATURE_SIZE];
    makeSignature(sig);
    const long n = SFX_SCAN_SIZE;
    struct Case {
        long at;
        long found;
    };
    // The scan starts at offset 1 and counts only a signature that ends within the n bytes: at n -
    // 6 it ends on the last byte, one later it would reach past.
    for (Case c : {Case{0, -1}, Case{1, 1}, Case{500, 500}, Case{n - SIGNATURE_SIZE, n - 6},
                   Case{n - SIGNATURE_SIZE + 1, -1}}) {
        std::vector<unsigned char> data(n + SIGNATURE_SIZE, 'R');  // room past the scanned bytes
        std::memcpy(data.data() + c.at, sig, SIGNATURE_SIZE);
        EXPECT_EQ(findSignature(data.data(), n), c.found) << "at " << c.at;
    }
    std::vector<unsigned char> twice(100, 0);
    std::memcpy(twice.data() + 10, sig, SIGNATURE_SIZE);
    std::memcpy(twice.data() + 50, sig, SIGNATURE_SIZE);
    // The first of two matches is returned; 3 bytes are too few to hold one.
    EXPECT_EQ(findSignature(twice.data(), 100), 10);
    EXPECT_EQ(findSignature(twice.data(), 3), -1);
}

TEST_F(ArchiveReader, ArchiveBehindAStubIsFoundWithinTheFirst32768Bytes) {
    char sig[SIGNATURE_SIZE];
    makeSignature(sig);
    Bytes archive = Bytes(sig, SIGNATURE_SIZE) + Bytes("\x00\x03", 2) + EXAMPLE_ENTRY;
    std::vector<unsigned char> scratch(SFX_SCAN_SIZE);
    struct Case {
        std::size_t stubLength;
        bool found;
    };
    // With 32768 scanned bytes, a 6-byte signature behind a stub of 32762 ends on the last scanned
    // byte; one more byte of stub puts it out of reach.
    for (Case c : {Case{1, true}, Case{20000, true}, Case{32762, true}, Case{32763, false},
                   Case{32768, false}}) {
        SCOPED_TRACE(c.stubLength);
        open(Bytes(c.stubLength, 'M') + archive);
        ASSERT_EQ(seekArchiveBehindStub(inArchive, scratch.data()), c.found);
        if (c.found) {
            // On success the input stands at the archive header, so the rest reads as if no stub
            // were there.
            EXPECT_EQ(readArchiveHeader(), 0);
            EXPECT_EQ(readBlock(), 23);
        }
        dosClose(inArchive);
        inArchive = nullptr;
    }
}

}  // namespace
