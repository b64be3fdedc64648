// The public C interface (libtuk): archives made by tuk read from memory, a descriptor and a
// path, also behind a stub; damaged archives and streams give error values, in process; separate
// handles in separate threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support_entryops.h"
#include "tuk/tuk.h"

namespace {

std::uint32_t crcOf(const std::string& s) {
    return fixtureCrc(s);
}

// ARCHIVE_HEADER adds host byte 0 and the fixed 3, the same 8 bytes archiveOf writes in front of
// the blocks.
const std::string SIGNATURE = std::string("RWTU") + "K1";
const std::string ARCHIVE_HEADER = SIGNATURE + std::string("\0\3", 2);

// One entry block; sumDelta spoils the header sum.
std::string rawEntry(const std::string& name, int method, const std::string& data,
                     std::uint32_t original, std::uint32_t crc, int sumDelta = 0) {
    // original and crc are always given here, so only compressedSize falls back to data.size().
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.method = static_cast<std::uint8_t>(method);
    e.originalSize = original;
    e.crc = crc;
    e.sumDelta = sumDelta;
    return entryBlock(e);
}
// Method 0 with equal sizes and the right CRC, the form the reader accepts for stored data.
std::string storedEntry(const std::string& name, const std::string& data) {
    return rawEntry(name, 0, data, static_cast<std::uint32_t>(data.size()), crcOf(data));
}
// The CRC is the caller's, so a wrong one can be tested.
std::string storedComment(const std::string& text, std::uint32_t crc) {
    return commentBlock(static_cast<std::uint16_t>(text.size() + 7), text, 0, crc);
}

// The files put into the archive tuk makes below.
struct Files {
    std::string text, noise;
};
const Files& files() {
    // Built once on first use; text is 3000 lines cycling through 97 numbers, which squeezes well,
    // and noise takes bits 23-30 of a linear congruential sequence, which does not.
    static const Files f = [] {
        Files r;
        for (int i = 0; i < 3000; ++i) r.text += "line " + std::to_string(i % 97) + " of text\n";
        std::uint32_t x = 12345;
        for (int i = 0; i < 3000; ++i) {
            x = x * 1103515245u + 12345u;
            r.noise += static_cast<char>(x >> 23);
        }
        return r;
    }();
    return f;
}

// An archive made by tuk of A.TXT (squeezed), NOISE.BIN (stored, it does not compress) and
// EMPTY, with a stored comment put in front of the entries.
const std::string& madeByTuk() {
    // Runs the real tuk once and splices a stored comment in after the 8-byte header, so the
    // comment starts at offset 8 and every entry moves 16 bytes on; COMMENT_AT and FIRST_ENTRY_AT
    // rely on this.
    static const std::string archive = [] {
        TempDir dir;
        writeFile(dir / "a.txt", files().text);
        writeFile(dir / "noise.bin", files().noise);
        writeFile(dir / "empty", "");
        RunOptions options;
        options.cwd = dir.path;
        RunResult r = runTuk({"a", "arc", "a.txt", "noise.bin", "empty"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string made = readFile(dir / "arc.tuk");
        return made.substr(0, ARCHIVE_HEADER.size()) + storedComment("hello\n", crcOf("hello\n")) +
               made.substr(ARCHIVE_HEADER.size());
    }();
    return archive;
}

// Everything the interface says about an archive, in one line: the open status, then for each
// entry its name, method, sizes and the status of reading it; then the status that ended the walk.
std::string walk(const std::string& bytes) {
    tuk_archive* a = nullptr;
    int status = tuk_archive_open_memory(&a, bytes.data(), bytes.size());
    // A failed open is the whole result, with no entries.
    if (status != TUK_OK) return tuk_strerror(status);
    std::string out;
    tuk_entry e;
    // Each entry gives TUK_OK; the first other status ends the loop and is appended, so the line
    // ends with the status that stopped the walk.
    while ((status = tuk_archive_next(a, &e)) == TUK_OK) {
        // The buffer is exactly the original size, so a right decode fits; sizes of a million or
        // more get 16 bytes instead, which turns the huge-size case into a too-small-buffer report
        // rather than a huge allocation.
        std::vector<char> buf(e.original_size < 1000000 ? e.original_size : 16);
        int read = tuk_entry_read(a, &e, buf.data(), buf.size());
        out += std::string(e.name) + " " + std::to_string(e.method) + " " +
               std::to_string(e.original_size) + ": " + tuk_strerror(read) + "; ";
    }
    out += tuk_strerror(status);
    tuk_archive_close(a);
    return out;
}

// 47690 is the length of files().text, checked in the first test; EMPTY shows method 4, as tuk
// wrote it squeezed to an empty stream.
const char* const GOOD_WALK =
    "A.TXT 4 47690: success; NOISE.BIN 0 3000: success; EMPTY 4 0: success; no more entries";

TEST(LibraryArchive, ReadsWhatTukWroteFromMemoryDescriptorAndPath) {
    const std::string& arc = madeByTuk();
    ASSERT_EQ(files().text.size(), 47690u);
    EXPECT_EQ(walk(arc), GOOD_WALK);
    // Bytes in front of the archive, starting with MZ as a program stub would, are skipped when
    // reading from memory too.
    EXPECT_EQ(walk("MZ" + std::string(3000, 'x') + arc), GOOD_WALK);

    TempDir dir;
    writeFile(dir / "arc.tuk", arc);
    // 1000 zero bytes in front: tuk_archive_offset must report 1000 for this file, 0 for the plain
    // one.
    writeFile(dir / "arc.exe", std::string(1000, '\0') + arc);
    const std::string expected[] = {files().text, files().noise, ""};
    for (const char* name : {"arc.tuk", "arc.exe"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // how 0 opens by path, 1 through the descriptor opened above, which both handles share in
        // turn.
        for (int how : {0, 1}) {
            tuk_archive* a = nullptr;
            ASSERT_EQ(
                how == 0 ? tuk_archive_open_path(&a, path.c_str()) : tuk_archive_open_fd(&a, fd),
                TUK_OK);
            EXPECT_EQ(tuk_archive_offset(a), std::string(name) == "arc.exe" ? 1000u : 0u);
            const char* text;
            size_t size;
            ASSERT_EQ(tuk_archive_comment(a, &text, &size), TUK_OK);
            EXPECT_EQ(std::string(text, size), "hello\n");
            tuk_entry e;
            for (const std::string& want : expected) {
                ASSERT_EQ(tuk_archive_next(a, &e), TUK_OK);
                // One byte of slack: a buffer larger than the entry must still give TUK_OK.
                std::vector<char> buf(want.size() + 1);
                EXPECT_EQ(tuk_entry_read(a, &e, buf.data(), buf.size()), TUK_OK);
                EXPECT_EQ(std::string(buf.data(), want.size()), want);
                EXPECT_EQ(tuk_entry_test(a, &e), TUK_OK);
                const std::string out = dir / "out";
                int ofd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                // The same handle and entry serve one read after another: into memory, a test,
                // then into a descriptor.
                EXPECT_EQ(tuk_entry_read_fd(a, &e, ofd), TUK_OK);
                close(ofd);
                EXPECT_EQ(readFile(out), want);
                // Too small a buffer is refused before anything is decoded.
                if (!want.empty()) {
                    EXPECT_EQ(tuk_entry_read(a, &e, buf.data(), want.size() - 1), TUK_ERR_BUFFER);
                }
            }
            // TUK_END repeats once the entries are used up, and rewind starts again at the first
            // entry.
            EXPECT_EQ(tuk_archive_next(a, &e), TUK_END);
            EXPECT_EQ(tuk_archive_next(a, &e), TUK_END);
            ASSERT_EQ(tuk_archive_rewind(a), TUK_OK);
            ASSERT_EQ(tuk_archive_next(a, &e), TUK_OK);
            EXPECT_STREQ(e.name, "A.TXT");
            tuk_archive_close(a);
        }
        close(fd);
    }
}

// Byte offsets in madeByTuk(): the comment block, then the first entry.
constexpr std::size_t COMMENT_AT = 8;
// The comment block is 10 fixed bytes plus the 6 bytes of "hello\n".
constexpr std::size_t FIRST_ENTRY_AT = COMMENT_AT + 10 + 6;

TEST(LibraryArchive, DamageGivesErrorValues) {
    const std::string& good = madeByTuk();
    // Past the length and sum bytes and the 18 fixed header bytes lies the name; the 5-byte name
    // is followed by the stream.
    const std::size_t nameAt = FIRST_ENTRY_AT + 2 + 18;       // "A.TXT"
    const std::size_t dataAt = nameAt + 5;                    // its stream
    // 20 is the 2 leading bytes plus the 18 fixed bytes before the name; 9 more skip "NOISE.BIN".
    const std::size_t noiseAt = good.find("NOISE.BIN") - 20;  // the stored entry
    const std::size_t noiseDataAt = noiseAt + 2 + 18 + 9;
    // Overwrites bytes.size() bytes in place, so the archive keeps its length; flip changes bit 6
    // of one byte.
    auto with = [&](std::size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x40);
        return s;
    };
    struct Case {
        const char* what;
        std::string archive;
        std::string expected;
    };
    // The no-signature case drops the signature's last byte, shifting all that follows; the host
    // case writes 1 into byte 6; the sum case adds one to the first entry's stored sum; the data
    // cases damage byte 100 of the stored noise or zero 64 bytes at the start of A.TXT's stream.
    const Case cases[] = {
        {"no signature", "RWTUK" + good.substr(6), "unknown type of archive"},
        {"empty source", "", "unknown type of archive"},
        {"host system 1", with(6, "\x01"), "archive made on a system other than MS-DOS"},
        {"header sum off by one",
         with(FIRST_ENTRY_AT + 1, std::string(1, good[FIRST_ENTRY_AT + 1] + 1)),
         "header sum error"},
        {"bad CRC of stored data", flip(noiseDataAt + 100),
         "A.TXT 4 47690: success; NOISE.BIN 0 3000: CRC error; EMPTY 4 0: success; no more "
         "entries"},
        {"corrupt stream", with(dataAt, std::string(64, '\0')),
         "A.TXT 4 47690: corrupt compressed data; NOISE.BIN 0 3000: success; EMPTY 4 0: success; "
         "no more entries"},
        {"cut inside the stored data", good.substr(0, noiseDataAt + 10),
         "A.TXT 4 47690: success; NOISE.BIN 0 3000: archive ends inside an entry or comment; "
         "archive ends inside an entry or comment"},
        {"cut inside a header", good.substr(0, noiseAt + 10),
         "A.TXT 4 47690: success; archive ends inside an entry or comment"},
        {"no end block", good.substr(0, good.size() - 1), GOOD_WALK},
        {"compressed size > original size",
         ARCHIVE_HEADER + rawEntry("X", 4, "abc", 2, 0) + std::string(1, '\0'),
         "header corrupted (impossible sizes)"},
        {"stored with sizes that differ",
         ARCHIVE_HEADER + rawEntry("X", 0, "abc", 4, crcOf("abc")) + std::string(1, '\0'),
         "header corrupted (impossible sizes)"},
        {"unknown method, then a good entry",
         ARCHIVE_HEADER + rawEntry("X", 5, "abc", 3, 0) + storedEntry("Y", "yes") +
             std::string(1, '\0'),
         "X 5 3: unknown method; Y 0 3: success; no more entries"},
        {"method byte with high bits", ARCHIVE_HEADER + rawEntry("X", 0x10, "abc", 3, crcOf("abc")),
         "X 0 3: success; no more entries"},
        {"huge original size of a tiny stream",
         ARCHIVE_HEADER + rawEntry("X", 4, std::string(8, '\0'), 0xFFFFFFFFu, 0),
         "X 4 4294967295: buffer too small; no more entries"},
        {"special block running past the end", ARCHIVE_HEADER + "\x05" + le16(60000) + "abc",
         "archive ends inside an entry or comment"},
        {"special block skipped", ARCHIVE_HEADER + "\x12" + le16(3) + "abc" + storedEntry("Y", "y"),
         "Y 0 1: success; no more entries"},
    };
    // A missing end byte still walks clean; a cut in stored data reports truncation both for the
    // entry and at the end; method byte 0x10 reads as method 0; types 2..18 are special blocks
    // whose 2-byte length is skipped, or reported as truncation when it runs past the end.
    for (const Case& c : cases) EXPECT_EQ(walk(c.archive), c.expected) << c.what;

    // Every prefix of the archive ends in a status, never in a crash or a wrong success.
    for (std::size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 97)) {
        // Steps by 1 through the first 200 bytes, covering the header, the comment and the first
        // entry header, then by 97. A cut must read as truncation, never as a CRC error, and only
        // the archive with at most its end byte missing may give the good walk.
        std::string w = walk(good.substr(0, n));
        EXPECT_EQ(w.find("CRC error"), std::string::npos) << n << ": " << w;
        if (n + 1 < good.size()) {
            EXPECT_NE(w, GOOD_WALK) << n;
        }
    }
}

TEST(LibraryArchive, CommentChecks) {
    struct Case {
        const char* what;
        std::string block;
        int status;
        std::string text;
    };
    // The length field minus 7 is the text length, so 3 stands for -4 and 8207 for 8200, past the
    // 8192 limit; 9 says 2 bytes of text while the stored length says 3.
    const Case cases[] = {
        {"good", storedComment("hi", crcOf("hi")), TUK_OK, "hi"},
        {"empty", storedComment("", 0), TUK_OK, ""},
        {"bad CRC", storedComment("hi", 1), TUK_ERR_CRC, "hi"},
        {"text length below 0", "\x01" + le16(3) + le16(0) + std::string(5, '\0'),
         TUK_ERR_HEADER_SIZE, ""},
        {"text longer than 8192",
         "\x01" + le16(8200 + 7) + le16(8200) + std::string(5, '\0') + std::string(8200, 'c'),
         TUK_ERR_HEADER_SIZE, ""},
        {"stored length differs", "\x01" + le16(9) + le16(3) + std::string(5, '\0') + "abc",
         TUK_ERR_HEADER_SIZE, ""},
        {"unknown method", "\x01" + le16(9) + le16(2) + "\x07" + le32(0) + "ab", TUK_ERR_METHOD,
         ""},
        {"cut short", storedComment("hello", crcOf("hello")).substr(0, 12), TUK_ERR_TRUNCATED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string arc = ARCHIVE_HEADER + c.block;
        tuk_archive* a = nullptr;
        ASSERT_EQ(tuk_archive_open_memory(&a, arc.data(), arc.size()), TUK_OK);
        const char* text = nullptr;
        // size starts at 99 so the check shows the call set it; every error case expects empty
        // text, while the bad CRC case still hands the text back.
        size_t size = 99;
        EXPECT_EQ(tuk_archive_comment(a, &text, &size), c.status);
        EXPECT_EQ(std::string(text, size), c.text);
        tuk_archive_close(a);
    }
}

TEST(LibraryStream, UnsqueezesTheStreamOfAnEntry) {
    const std::string& arc = madeByTuk();
    tuk_archive* a = nullptr;
    ASSERT_EQ(tuk_archive_open_memory(&a, arc.data(), arc.size()), TUK_OK);
    tuk_entry e;
    ASSERT_EQ(tuk_archive_next(a, &e), TUK_OK);
    // data_offset and compressed_size locate the raw stream inside the archive bytes;
    // tuk_unsqueeze takes the method and the exact output size.
    const std::string stream = arc.substr(e.data_offset, e.compressed_size);
    std::string out(e.original_size, '\0');
    EXPECT_EQ(tuk_unsqueeze(4, stream.data(), stream.size(), out.data(), out.size()), TUK_OK);
    EXPECT_EQ(out, files().text);
    // Other methods read the same bits another way: an error or other bytes, never a crash.
    for (int method : {1, 2, 3}) {
        int status = tuk_unsqueeze(method, stream.data(), stream.size(), out.data(), out.size());
        EXPECT_TRUE(status == TUK_OK || status == TUK_ERR_CORRUPT) << method;
    }
    // Methods 0 and 5 lie outside 1..4 and, like a null input, are argument errors.
    EXPECT_EQ(tuk_unsqueeze(0, stream.data(), stream.size(), out.data(), out.size()),
              TUK_ERR_ARGUMENT);
    EXPECT_EQ(tuk_unsqueeze(5, stream.data(), stream.size(), out.data(), out.size()),
              TUK_ERR_ARGUMENT);
    EXPECT_EQ(tuk_unsqueeze(4, nullptr, 10, out.data(), out.size()), TUK_ERR_ARGUMENT);
    tuk_archive_close(a);
}

// The first entry's stream in an archive that tuk makes of files().text with these switches.
std::string streamTukWrites(const std::vector<std::string>& switches) {
    TempDir dir;
    writeFile(dir / "a.txt", files().text);
    RunOptions options;
    options.cwd = dir.path;
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"arc", "a.txt"});
    RunResult r = runTuk(args, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string arc = readFile(dir / "arc.tuk");
    tuk_archive* a = nullptr;
    // If tuk's archive does not open the stream is empty, and the comparison in the caller fails.
    if (tuk_archive_open_memory(&a, arc.data(), arc.size()) != TUK_OK) return "";
    tuk_entry e;
    std::string stream;
    if (tuk_archive_next(a, &e) == TUK_OK) stream = arc.substr(e.data_offset, e.compressed_size);
    tuk_archive_close(a);
    return stream;
}

std::string squeezed(int method, int level, unsigned flags, const std::string& data, int* status) {
    // The output is only as long as the input, leaving no room for a stream longer than its data;
    // size starts at 1 so a failure must reset it to 0, and the string is cut to the size
    // reported.
    std::string out(data.size(), '\0');
    size_t size = 1;
    *status =
        tuk_squeeze(method, level, flags, data.data(), data.size(), out.data(), out.size(), &size);
    if (*status != TUK_OK) {
        EXPECT_EQ(size, 0u);
    }
    out.resize(size);
    return out;
}

TEST(LibraryStream, SqueezesTheStreamsTukWrites) {
    // Each library method, level and flag set is paired with the tuk switches that must give the
    // very same stream, byte for byte; the last switch spells its level with the infinity sign.
    const struct {
        int method, level;
        unsigned flags;
        std::vector<std::string> switches;
    } cases[] = {
        {4, TUK_LEVEL_DEFAULT, 0, {}},
        {1, TUK_LEVEL_SMALLEST, 0, {"-m1", "-q0"}},
        {2, TUK_LEVEL_FASTEST, 0, {"-m2", "-q9"}},
        {3, 7, TUK_SQUEEZE_TEXT_RULE, {"-m3", "-q7", "-z2"}},
        {4, TUK_LEVEL_EXHAUSTIVE, 0, {"-q\u221E"}},
    };
    for (const auto& c : cases) {
        // The trace packs method and level: method 3 at level 7 shows 307.
        SCOPED_TRACE(c.method * 100 + c.level);
        int status;
        const std::string stream = squeezed(c.method, c.level, c.flags, files().text, &status);
        ASSERT_EQ(status, TUK_OK);
        EXPECT_EQ(stream, streamTukWrites(c.switches));
        std::string back(files().text.size(), '\0');
        EXPECT_EQ(tuk_unsqueeze(c.method, stream.data(), stream.size(), back.data(), back.size()),
                  TUK_OK);
        EXPECT_EQ(back, files().text);
    }
}

TEST(LibraryStream, SqueezeRefusesWhatItCannotDo) {
    const std::string& text = files().text;
    int status;
    // Data a stream would not shorten is to be stored. No data is an empty stream, as in tuk's
    // entries of empty files.
    squeezed(4, TUK_LEVEL_DEFAULT, 0, files().noise, &status);
    EXPECT_EQ(status, TUK_ERR_NO_GAIN);
    EXPECT_EQ(squeezed(4, TUK_LEVEL_DEFAULT, 0, "", &status), "");
    EXPECT_EQ(status, TUK_OK);
    // A buffer shorter than the stream: an error, and nothing written past its end.
    std::string out(200, '\x55');
    size_t size = 1;
    // Only 100 of the 200 bytes are offered; the rest, preset to 0x55, must stay as they were.
    EXPECT_EQ(tuk_squeeze(4, 5, 0, text.data(), text.size(), out.data(), 100, &size),
              TUK_ERR_BUFFER);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out.substr(100), std::string(100, '\x55'));
    // One fault per row: a method outside 1..4, level -1 or 11, flag value 2, or a null input,
    // output or size pointer.
    const struct {
        int method, level;
        unsigned flags;
        bool nullIn, nullOut, nullSize;
    } bad[] = {
        {0, 5, 0, false, false, false},  {5, 5, 0, false, false, false},
        {4, -1, 0, false, false, false}, {4, 11, 0, false, false, false},
        {4, 5, 2, false, false, false},  {4, 5, 0, true, false, false},
        {4, 5, 0, false, true, false},   {4, 5, 0, false, false, true},
    };
    for (const auto& b : bad) {
        size = 1;
        EXPECT_EQ(
            tuk_squeeze(b.method, b.level, b.flags, b.nullIn ? nullptr : text.data(), text.size(),
                        b.nullOut ? nullptr : out.data(), out.size(), b.nullSize ? nullptr : &size),
            TUK_ERR_ARGUMENT)
            << b.method << " " << b.level << " " << b.flags;
        // Where a size pointer is passed, the refusal must also set it to 0.
        if (!b.nullSize) {
            EXPECT_EQ(size, 0u);
        }
    }
}

TEST(LibraryStream, UnsqueezeOfDamagedStreamsGivesErrorValues) {
    int status;
    const std::string stream = squeezed(4, TUK_LEVEL_DEFAULT, 0, files().text, &status);
    ASSERT_EQ(status, TUK_OK);
    std::string out(files().text.size(), '\0');
    // Cut short, or with a byte changed: decoded to some bytes or refused, never past the buffer.
    for (std::size_t keep = 0; keep < stream.size(); keep += 1 + keep / 3) {
        status = tuk_unsqueeze(4, stream.data(), keep, out.data(), out.size());
        EXPECT_TRUE(status == TUK_OK || status == TUK_ERR_CORRUPT) << keep;
    }
    // at grows by half each step (0, 1, 2, 4, 7, 11, ...); XOR with 0x5A changes four bits of one
    // byte. TUK_OK with wrong bytes is allowed, since only the status is checked.
    for (std::size_t at = 0; at < stream.size(); at += 1 + at / 2) {
        std::string bad = stream;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        status = tuk_unsqueeze(4, bad.data(), bad.size(), out.data(), out.size());
        EXPECT_TRUE(status == TUK_OK || status == TUK_ERR_CORRUPT) << at;
    }
}

TEST(LibraryArchive, NullArgumentsAreRefused) {
    // a starts as a non-null junk value, so the check after shows that a refused open writes
    // nullptr into it.
    tuk_archive* a = reinterpret_cast<tuk_archive*>(1);
    EXPECT_EQ(tuk_archive_open_path(&a, nullptr), TUK_ERR_ARGUMENT);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(tuk_archive_open_path(nullptr, "x"), TUK_ERR_ARGUMENT);
    // A path that cannot be opened is an open error, not an argument error.
    EXPECT_EQ(tuk_archive_open_path(&a, "/nonexistent/arc.tuk"), TUK_ERR_OPEN);
    EXPECT_EQ(tuk_archive_open_fd(&a, -1), TUK_ERR_ARGUMENT);
    EXPECT_EQ(tuk_archive_open_memory(&a, nullptr, 5), TUK_ERR_ARGUMENT);
    tuk_entry e{};
    EXPECT_EQ(tuk_archive_next(nullptr, &e), TUK_ERR_ARGUMENT);
    EXPECT_EQ(tuk_entry_test(nullptr, &e), TUK_ERR_ARGUMENT);
    // Closing null must just return.
    tuk_archive_close(nullptr);
    // A status outside the known set maps to a fixed text.
    EXPECT_STREQ(tuk_strerror(12345), "unknown status");
}

TEST(LibraryArchive, SeparateHandlesInSeparateThreads) {
    const std::string& arc = madeByTuk();
    // Four threads each walk the shared archive bytes five times with handles of their own; any
    // interference between handles would show as a line differing from a single walk's.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) results[t] += walk(arc) + "\n";
        });
    for (std::thread& t : threads) t.join();
    std::string once;
    for (int i = 0; i < 5; ++i) once += std::string(GOOD_WALK) + "\n";
    for (const std::string& r : results) EXPECT_EQ(r, once);
}

}  // namespace
