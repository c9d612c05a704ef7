#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/cfgfile.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "kit/pak.h"
#include "registry_fixture.h"
#include "support/support.h"

namespace {

class CfgTest : public RegistryTest {
protected:
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    cvar_t a{"vid_a", const_cast<char*>("0"), 0, 0, 0, nullptr};
    cvar_t b{"vid_b", const_cast<char*>("0"), 0, 0, 0, nullptr};
    cvar_t c{"vid_c", const_cast<char*>("0"), 0, 0, 0, nullptr};

    void SetUp() override
    {
        RegistryTest::SetUp();
        args = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        Cvar_RegisterVariable(&a);
        Cvar_RegisterVariable(&b);
        Cvar_RegisterVariable(&c);
    }
    void TearDown() override
    {
        CFG_CloseConfig();
        RegistryTest::TearDown();
    }
    void Mount()
    {
        support::PrintCapture quiet;
        FS_Init();
    }
    void WriteLoose(const std::string& text)
    {
        std::string path = dir.file("rira1");
        support::PrintCapture quiet;
        FS_Init();  // makes the directory
        FILE* f = std::fopen((path + "/config.cfg").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    void Read()
    {
        const char* names[] = {"vid_a", "vid_b", "vid_c"};
        CFG_ReadCvars(names, 3);
    }
};

} // namespace

TEST_F(CfgTest, LinesTakenEarly)
{
    struct {
        const char* file;
        const char* a;
        const char* b;
    } cases[] = {
        {"vid_a \"1\"\nvid_b \"2\"\n", "1", "2"},
        {" vid_a \"1\"\n", "0", "0"},             // a leading blank
        {"vid_a \"1\n", "0", "0"},                // no closing quote
        {"vid_a\t\"1\"\n", "1", "0"},             // a tab between name and value
        {"vid_a \"1\"   \r\n", "1", "0"},         // trailing blanks and CR
        {"vid_a \"1\"\nvid_b \"2\"", "1", "0"},   // the last line has no line end
        {"vid_ab \"1\"\nvid_a\"2\"\n", "0", "0"}, // not the name and a blank
        {"vid_b \"x y\" \"z\"\n", "0", "x y\" \"z"},
        {"\n\n// comment\nbind x \"y\"\nvid_a \"\"\n", "", "0"},
    };
    for (auto t : cases) {
        WriteLoose(t.file);
        Cvar_Set("vid_a", "0");
        Cvar_Set("vid_b", "0");
        ASSERT_EQ(CFG_OpenConfig("config.cfg"), 0);
        Read();
        EXPECT_STREQ(a.string, t.a) << t.file;
        EXPECT_STREQ(b.string, t.b) << t.file;
        CFG_CloseConfig();
    }
}

TEST_F(CfgTest, StopsOnceEveryNameIsSetAndRewinds)
{
    WriteLoose("vid_a \"1\"\nvid_b \"2\"\nvid_a \"3\"\n");
    ASSERT_EQ(CFG_OpenConfig("config.cfg"), 0);
    const char* one[] = {"vid_a"};
    CFG_ReadCvars(one, 1);
    EXPECT_STREQ(a.string, "1");  // the later line is not reached

    // The next reader sees the whole file again.
    const char* two[] = {"vid_b", nullptr, "vid_a"};
    CFG_ReadCvars(two, 3);  // NULL ends the list: vid_a is not looked at
    EXPECT_STREQ(b.string, "2");
    EXPECT_STREQ(a.string, "1");

    // A name met twice is still one name: reading goes on to the others.
    CFG_CloseConfig();
    WriteLoose("vid_a \"1\"\nvid_a \"2\"\nvid_b \"3\"\nvid_a \"4\"\n");
    ASSERT_EQ(CFG_OpenConfig("config.cfg"), 0);
    const char* ab[] = {"vid_a", "vid_b"};
    CFG_ReadCvars(ab, 2);
    EXPECT_STREQ(a.string, "2");
    EXPECT_STREQ(b.string, "3");
}

TEST_F(CfgTest, NothingWithoutAnOpenFileOrNames)
{
    Mount();
    support::PrintCapture out;
    EXPECT_EQ(CFG_OpenConfig("config.cfg"), -1);
    Read();
    EXPECT_STREQ(a.string, "0");

    WriteLoose("vid_a \"1\"\n");
    ASSERT_EQ(CFG_OpenConfig("config.cfg"), 0);
    const char* names[] = {"vid_a"};
    CFG_ReadCvars(names, 0);
    EXPECT_STREQ(a.string, "0");
    CFG_CloseConfig();
    CFG_ReadCvars(names, 1);
    EXPECT_STREQ(a.string, "0");
}

TEST_F(CfgTest, StaysInsideAPakMember)
{
    // The member's last line has no line end; the next member's bytes follow
    // it in the archive and must not be read as a continuation.
    Mount();  // makes the directory
    kit::PakWriter()
        .add("config.cfg", "vid_a \"1\"\nvid_b ")
        .add("other.cfg", "\"2\"\nvid_c \"3\"\n")
        .write(dir.file("rira1/pak0.pak"));
    Mount();
    ASSERT_EQ(CFG_OpenConfig("config.cfg"), 0);
    Read();
    EXPECT_STREQ(a.string, "1");
    EXPECT_STREQ(b.string, "0");
    EXPECT_STREQ(c.string, "0");

    // Rewound to the member's start, not the archive's.
    Cvar_Set("vid_a", "0");
    Read();
    EXPECT_STREQ(a.string, "1");
}
