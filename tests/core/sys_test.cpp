// The directory search and directory making of the OS services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/sys.h"
#include "support/support.h"

namespace {

TEST(SysFind, ListsRegularFilesMatchingThePattern)
{
    support::ScopedMemory memory;
    support::TempUserDir dir;
    // "gip" has no dot and so misses the pattern, while the directory d.gip below matches it but
    // is not a regular file.
    for (const char* name : {"a.gip", "b.gip", "c.txt", "gip"})
        std::ofstream(dir.file(name)) << "x";
    std::filesystem::create_directory(dir.file("d.gip"));

    std::set<std::string> found;
    for (const char* n = Sys_FindFirstFile(dir.path().c_str(), "*.gip"); n; n = Sys_FindNextFile())
        found.insert(n);
    // Running out of matches does not end a search. Until Sys_FindClose is called, starting
    // another one is fatal.
    EXPECT_THROW(Sys_FindFirstFile(dir.path().c_str(), "*"), SysError);
    Sys_FindClose();
    EXPECT_EQ(found, (std::set<std::string>{"a.gip", "b.gip"}));

    EXPECT_EQ(Sys_FindNextFile(), nullptr);
    Sys_FindClose();  // nothing open: harmless
    // A directory that does not exist gives no match rather than an error.
    EXPECT_EQ(Sys_FindFirstFile((dir.path() + "/missing").c_str(), "*"), nullptr);
    Sys_FindClose();
}

TEST(SysMkdir, ExistingDirectoryIsSuccess)
{
    support::TempUserDir dir;
    EXPECT_EQ(Sys_mkdir(dir.file("new").c_str()), 0);
    EXPECT_EQ(Sys_mkdir(dir.file("new").c_str()), 0);
    // Only the last path component is created; missing parents make the call fail.
    EXPECT_EQ(Sys_mkdir(dir.file("no/such/parent").c_str()), -1);
}

}  // namespace
