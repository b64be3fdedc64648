// Tests of the file information operations (attribute byte, packed date and time) and of the
// creation of parent directories, on real files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "archive/fileinfo.h"
#include "archive/make_dirs.h"
#include "harness.h"

namespace {

// Exercises getFileInfo, setFileInfo and makeParentDirs on real paths inside a fresh TempDir for
// each test. The FileInfo tests set values, read them back and compare fields, checking stat modes
// where read-only is asked for; the makeParentDirs tests check the path buffer is unchanged
// afterwards.
constexpr std::uint16_t TIME_14_05_08 = 0x70A4;
constexpr std::uint16_t DATE_1993_01_02 = 0x1A22;

// False when stat fails, so a missing path counts as not a directory.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(FileInfo, MissingPathFailsWithEverythingClear) {
    TempDir dir;
    // Nonzero start values show that a failed call still clears every field.
    FileInfo info{1, 2, 3};
    EXPECT_FALSE(getFileInfo((dir / "missing.txt").c_str(), &info));
    EXPECT_EQ(info.time, 0);
    EXPECT_EQ(info.date, 0);
    EXPECT_EQ(info.attributes, 0);
}

TEST(FileInfo, DirectoryFailsWithAttributesButNoTime) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    FileInfo info{1, 2, 3};
    EXPECT_FALSE(getFileInfo((dir / "sub").c_str(), &info));
    // The directory bit must be set even though the call fails and time and date stay zero.
    EXPECT_NE(info.attributes & 0x10, 0);
    EXPECT_EQ(info.time, 0);
    EXPECT_EQ(info.date, 0);
}

TEST(FileInfo, SetValuesReadBackUnchanged) {
    TempDir dir;
    struct Case {
        std::uint16_t time, date;
        std::uint8_t attributes;
    };
    int n = 0;
    for (Case c : {Case{TIME_14_05_08, DATE_1993_01_02, 0x20},
                   Case{TIME_14_05_08, DATE_1993_01_02, 0x21},  // read-only keeps the time
                   Case{0x0000, 0x0021, 0x00},                  // 1 Jan 1980 0:00:00
                   Case{0xBF7D, 0xFF9F, 0x20}}) {               // 31 Dec 2107 23:59:58
        // Each case gets its own file, f0.txt, f1.txt and so on, so earlier cases cannot affect
        // later ones.
        std::string path = dir / std::string("f").append(std::to_string(n++)).append(".txt");
        writeFile(path, "data");
        FileInfo set{c.time, c.date, c.attributes};
        setFileInfo(path.c_str(), &set);
        FileInfo got{};
        EXPECT_TRUE(getFileInfo(path.c_str(), &got)) << path;
        EXPECT_EQ(got.time, c.time) << path;
        EXPECT_EQ(got.date, c.date) << path;
        // Only bit 0x01 is compared, so other attribute bits may differ on read-back.
        EXPECT_EQ(got.attributes & 0x01, c.attributes & 0x01) << path;
        if (c.attributes & 0x01) {
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            // Read-only must clear the write bits for owner, group and others.
            EXPECT_EQ(st.st_mode & 0222, 0u) << path;
            chmod(path.c_str(), 0644);  // so the directory can be removed
        }
    }
}

TEST(FileInfo, SetOnMissingPathChangesNothing) {
    TempDir dir;
    FileInfo set{TIME_14_05_08, DATE_1993_01_02, 0x21};
    setFileInfo((dir / "missing.txt").c_str(), &set);
    EXPECT_FALSE(fileExists(dir / "missing.txt"));
}

TEST(MakeParentDirs, CreatesEveryMissingDirectoryAndRestoresThePath) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);  // an existing one on the way is fine
    std::string path = dir / "a/b/c/f";
    std::string buffer = path;
    makeParentDirs(buffer.data(), '/');
    EXPECT_EQ(buffer, path);
    EXPECT_TRUE(isDirectory(dir / "a/b/c"));
    // Only the parents are made, not the last component f.
    EXPECT_FALSE(fileExists(dir / "a/b/c/f"));
}

TEST(MakeParentDirs, NothingToDoWithoutAUsableSeparator) {
    // No separator, only a leading one, or a drive prefix: each buffer must come back unchanged.
    for (const char* name : {"f", "/f", "C:/f"}) {
        std::string buffer = name;
        makeParentDirs(buffer.data(), '/');
        EXPECT_EQ(buffer, name);
    }
}

}  // namespace
