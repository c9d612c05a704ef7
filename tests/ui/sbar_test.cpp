// The status bar over a memory frame buffer with fixed client state: every
// fixture picture is one solid palette index, so a pixel probe at the bar's
// coordinates says which picture is drawn there.
#include <map>

#include "client/client.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "kit/sample.h"
#include "progs/progdefs.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "support/snapshot.h"
#include "ui/keys.h"
#include "ui/sbar.h"
#include "ui/screen.h"
#include "ui/ui_fixture.h"


namespace uitest {
namespace {

#define WORD(name) static_cast<int>(offsetof(edict_fields_t, name) / 4)

struct PicSpec {
    const char* name;
    int w, h;
    uint8_t colour;
};

// Sizes as the sample game's; colours unique.
const PicSpec kPics[] = {
    {"gfx/topbar1.lmp", 160, 46, 20},  {"gfx/topbar2.lmp", 160, 46, 21},  {"gfx/topbumpl.lmp", 32, 23, 22},
    {"gfx/topbumpm.lmp", 44, 8, 23},   {"gfx/topbumpr.lmp", 51, 23, 24},  {"gfx/bmana.lmp", 8, 18, 25},
    {"gfx/bmanacov.lmp", 8, 4, 26},    {"gfx/gmana.lmp", 8, 18, 27},      {"gfx/gmanacov.lmp", 8, 4, 28},
    {"gfx/bmmana.lmp", 32, 18, 29},    {"gfx/gmmana.lmp", 32, 18, 30},    {"gfx/hpchain.lmp", 224, 8, 31},
    {"gfx/hpgem.lmp", 8, 10, 32},      {"gfx/chnlcov.lmp", 8, 10, 33},    {"gfx/chnrcov.lmp", 8, 10, 34},
    {"gfx/btmbar1.lmp", 160, 98, 35},  {"gfx/btmbar2.lmp", 160, 98, 36},  {"gfx/armor1.lmp", 32, 20, 37},
    {"gfx/armor2.lmp", 32, 20, 38},    {"gfx/armor3.lmp", 32, 20, 39},    {"gfx/armor4.lmp", 32, 20, 40},
    {"gfx/ring_f.lmp", 32, 20, 41},    {"gfx/ring_w.lmp", 32, 20, 42},    {"gfx/ring_t.lmp", 32, 20, 43},
    {"gfx/ring_r.lmp", 32, 20, 44},    {"gfx/ringhlth.lmp", 32, 4, 45},   {"gfx/rhlthcvr.lmp", 32, 4, 46},
    {"gfx/rhlthcv2.lmp", 32, 4, 47},   {"gfx/artisel.lmp", 32, 32, 80},   {"gfx/menu/title8.lmp", 100, 20, 196},
    {"gfx/puzzle/gem.lmp", 20, 20, 197},
};
constexpr uint8_t kArti = 50;      // + type
constexpr uint8_t kArtiNum = 70;   // + digit
constexpr uint8_t kPortrait = 81;  // + class - 1
constexpr uint8_t kAnim = 100;     // + kind * 16 + frame - 1
constexpr uint8_t kNum = 210;      // + digit; 220 the minus

cvar_t* const kVariables[] = {&cl_playerclass, &scr_viewsize, &DMMode, &sbtrans, &dmtrans, &BarSpeed};

class StatusBar : public DrawTest {
protected:
    std::unique_ptr<MemoryScreen> screen;
    std::vector<scoreboard_t> scores = std::vector<scoreboard_t>(16);
    std::vector<uint8_t> translation = std::vector<uint8_t>(PLAYER_TRANSLATION_SIZE, 255);
    uint8_t msgbuf[64];

    void SetUp() override
    {
        DrawTest::SetUp();
        for (const PicSpec& p : kPics)
            Write(p.name, kit::solid_pic(p.w, p.h, p.colour));
        char name[40];
        for (int t = 0; t < 15; t++) {
            std::snprintf(name, sizeof(name), "gfx/arti%02d.lmp", t);
            Write(name, kit::solid_pic(32, 32, static_cast<uint8_t>(kArti + t)));
        }
        for (int d = 0; d < 10; d++) {
            std::snprintf(name, sizeof(name), "gfx/artinum%d.lmp", d);
            Write(name, kit::solid_pic(4, 6, static_cast<uint8_t>(kArtiNum + d)));
        }
        for (int c = 1; c <= 5; c++) {
            std::snprintf(name, sizeof(name), "gfx/cport%d.lmp", c);
            Write(name, kit::solid_pic(56, 60, static_cast<uint8_t>(kPortrait + c - 1)));
        }
        const char* anims[] = {"rngtrn", "rngwtr", "rngfly", "pwrbook", "durhst", "durshd"};
        for (int k = 0; k < 6; k++)
            for (int f = 1; f <= 16; f++) {
                std::snprintf(name, sizeof(name), "gfx/%s%d.lmp", anims[k], f);
                Write(name, kit::solid_pic(32, 32, static_cast<uint8_t>(kAnim + k * 16 + f - 1)));
            }
        kit::WadWriter wad;
        wad.add("tinyfont", Tinyfont());
        for (int d = 0; d < 10; d++)
            wad.add_pic("num_" + std::to_string(d), 13, 16, std::vector<uint8_t>(13 * 16, uint8_t(kNum + d)));
        wad.add_pic("num_minus", 13, 16, std::vector<uint8_t>(13 * 16, 220));
        wad.add_pic("num_colon", 13, 16, std::vector<uint8_t>(13 * 16, 221));
        wad.add_pic("num_slash", 13, 16, std::vector<uint8_t>(13 * 16, 222));
        WriteWad(wad);
        Start();
        for (cvar_t* v : kVariables)
            support::FreshVariable(v);
        Cvar_RegisterVariable(&cl_playerclass);
        Cvar_RegisterVariable(&scr_viewsize);
        Sbar_Init();
        screen = std::make_unique<MemoryScreen>(320, 240);

        std::memset(&cl, 0, sizeof(cl));
        std::memset(&cls, 0, sizeof(cls));
        cl.scores = scores.data();
        cl.time = 10;
        cl.inv_selected = -1;
        cls.message = sizebuf_t{};
        cls.message.data = msgbuf;
        cls.message.maxsize = sizeof(msgbuf);
        host_frametime = 0.1;
        scr_con_current = 0;
        intro_playing = 0;
        gameflags = 0;
        sv_kingofhill = 0;
        playerTranslation = translation.data();
        SetField(WORD(health), 75);
        SetField(WORD(max_health), 100);
        SetField(WORD(max_mana), 100);
        ChainPosition = 0;
        oldflags = 0;
        sb_ShowDM = sb_ShowInfo = 0;
        inv_flg = 0;
        InventoryHideTime = 0;
        in_impulse = 0;
    }
    void TearDown() override
    {
        EXPECT_TRUE(screen->GuardsIntact());
        screen.reset();
        playerTranslation = nullptr;
        for (pic_t*& p : sb_nums)
            p = nullptr;  // they point into this test's wad
        // the bar as a fresh start has it
        BarHeight = BarTargetHeight = 46;
        ChainPosition = 0;
        sb_ShowDM = sb_ShowInfo = 0;
        inv_flg = 0;
        oldflags = 0;
        pr_string_count = 0;
        pr_global_strings = nullptr;
        pr_string_index = nullptr;
        puzzle_string_count = 0;
        std::memset(&cl, 0, sizeof(cl));
        std::memset(&cls, 0, sizeof(cls));
        DrawTest::TearDown();
        for (cvar_t* v : kVariables) {
            support::FreshVariable(v);
            v->value = 0;  // as before any registration
            v->integer = 0;
        }
    }

    static void SetField(int word, float v) { cl.v.setf(word, v); }
    int X0() const { return (screen->width() - 320) / 2; }
    int Y0() const { return screen->height() - static_cast<int>(BarHeight); }
    // A probe relative to the bar's origin.
    int Bar(int x, int y) const { return screen->At(X0() + x, Y0() + y); }
    void Draw()
    {
        screen->Fill(0);
        Sbar_Draw();
    }
    // The big digits drawn from (x, y) of the bar, one per 13 pixels.
    std::string Number(int x, int y, int cells) const
    {
        std::string s;
        for (int i = 0; i < cells; i++) {
            const int v = Bar(x + 13 * i + 6, y + 8);
            s += v == 220 ? '-' : v >= kNum && v < kNum + 10 ? static_cast<char>('0' + v - kNum) : '.';
        }
        return s;
    }
    // The small-font text drawn from (x, y) of the bar (n characters).
    std::string Small(int x, int y, int n) const
    {
        std::string s;
        for (int i = 0; i < n; i++) {
            const int g = Bar(x + 6 * i, y) - 1;
            s += g < 0 ? '.' : static_cast<char>(g + 32);
        }
        return s;
    }
    std::vector<uint8_t> Sent() const { return {msgbuf, msgbuf + cls.message.cursize}; }
    void Items(std::initializer_list<std::pair<int, int>> counts)
    {
        for (int t = 0; t < 15; t++)
            SetField(WORD(arti_count0) + t, 0);
        for (auto [t, n] : counts)
            SetField(WORD(arti_count0) + t, static_cast<float>(n));
    }
    void Run(const char* text) { Cmd_ExecuteString(text, src_command); }
};

TEST_F(StatusBar, NumbersShowTheirLastDigitsAndCentreShortOnes)
{
    const struct {
        int num, digits;
        const char* cells;  // the 3 cells from where the number starts
    } cases[] = {
        {-99, 3, "-99"}, {1234, 3, "234"}, {5, 3, "5.."}, {75, 3, "75."}, {-5, 2, "-5."}, {0, 3, "0.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.num);
        screen->Fill(0);
        Sbar_DrawNum(58, 14, c.num, c.digits);
        // A short number moves right by (digits - length) * 13 / 2 pixels.
        const int len = static_cast<int>(std::to_string(c.num).size());
        const int shift = len < c.digits ? (c.digits - len) * 13 / 2 : 0;
        std::string got;
        for (int i = 0; i < 3; i++) {
            const int v = Bar(58 + shift + 13 * i + 1, 15);
            got += v == 220 ? '-' : v >= kNum && v < kNum + 10 ? static_cast<char>('0' + v - kNum) : '.';
        }
        EXPECT_EQ(got, c.cells);
        EXPECT_EQ(Bar(58 + shift - 1, 15), 0);
    }
}

TEST_F(StatusBar, PanelHealthManaChainAndArmour)
{
    SetField(WORD(health), -150);
    SetField(WORD(bmana), 50);
    SetField(WORD(gmana), 250);  // above the maximum: shown as 100
    Draw();
    EXPECT_EQ(Y0(), 240 - 46);
    EXPECT_EQ(Bar(5, 5), 20);    // topbar1
    EXPECT_EQ(Bar(165, 5), 21);  // topbar2
    EXPECT_EQ(Bar(1, -20), 22);  // the bumps above the bar
    EXPECT_EQ(Bar(140, -4), 23);
    EXPECT_EQ(Bar(300, -20), 24);
    EXPECT_EQ(Bar(1, -24), 0);
    EXPECT_EQ(Number(58, 14, 3), "-99");  // below -99 shown as -99
    EXPECT_EQ(Small(201, 22, 3), "050");
    EXPECT_EQ(Small(243, 22, 3), "100");
    // Gauges: 50 of 100 is 9 of 18 rows above row 26, the cover at 27.
    EXPECT_EQ(Bar(191, 26 - 9), 25);
    EXPECT_EQ(Bar(191, 26 - 10), 21);  // topbar2 above the gauge
    EXPECT_EQ(Bar(191, 28), 26);
    EXPECT_EQ(Bar(233, 26 - 18), 27);  // full
    EXPECT_EQ(Bar(233, 28), 28);
    EXPECT_EQ(Number(105 + 6, 14, 2), "0.");  // no armour: AC 0, one digit moved 6 right

    // The chain moves toward health 75 of 100 (146.25 of 195).
    SetField(WORD(health), 75);
    for (int i = 0; i < 40; i++)
        Draw();
    EXPECT_NEAR(ChainPosition, 146.25f, 0.1f);
    const int pos = static_cast<int>(ChainPosition);
    EXPECT_EQ(Bar(45 + pos + 3, 40), 32);         // the gem
    EXPECT_EQ(Bar(45 + (pos & 7) + 1, 39), 33);   // the chain under the left cover
    EXPECT_EQ(Bar(45 + (pos & 7) + 12, 39), 31);  // the chain
    EXPECT_EQ(Bar(268, 40), 34);
    // The first step of a move: max(0.5, distance x 5 x frame time).
    ChainPosition = 0;
    Draw();
    EXPECT_NEAR(ChainPosition, 146.25f * 5 * 0.1f, 1e-3);
    SetField(WORD(max_health), 0);  // no division by a zero maximum
    Draw();

    // Armour class: per piece the class's value plus a fifth of the piece,
    // truncated after each; an unknown class uses the second class's values.
    SetField(WORD(armor_amulet), 10);
    SetField(WORD(armor_bracer), 5);
    Cvar_Set("_cl_playerclass", "1");
    Draw();
    EXPECT_EQ(Number(105, 14, 2), "17");  // 8 + 2, then 10 + 6 + 1
    Cvar_Set("_cl_playerclass", "9");
    Draw();
    EXPECT_EQ(Number(105, 14, 2), "15");  // 4 + 2, then 6 + 8 + 1
}

TEST_F(StatusBar, HiddenBarShowsTheCornerStatusOnly)
{
    Cvar_Set("viewsize", "120");
    SB_ViewSizeChanged();
    EXPECT_EQ(BarHeight, -23);
    EXPECT_EQ(BarTargetHeight, -23);
    SetField(WORD(bmana), 7);
    SetField(WORD(gmana), 30);
    SetField(WORD(health), -150);
    Items({{4, 12}});
    SB_InvChanged();
    Draw();
    const int yb = 240 - 37;
    EXPECT_EQ(screen->At(4, yb), 29);
    EXPECT_EQ(screen->At(4, yb + 18), 30);
    EXPECT_EQ(screen->At(10, yb + 6) - 1 + 32, '0');
    EXPECT_EQ(screen->At(22, yb + 6) - 1 + 32, '7');
    EXPECT_EQ(screen->At(22, yb + 24) - 1 + 32, '0');
    // Health (not limited to -99) at x 38 on row yb + 18: the last 3 characters of "-150".
    EXPECT_EQ(screen->At(38 + 1, yb + 19), kNum + 1);
    EXPECT_EQ(screen->At(38 + 27, yb + 19), kNum + 0);
    EXPECT_EQ(screen->At(289, yb + 8), kArti + 4);
    EXPECT_EQ(screen->At(305, yb + 29), kArtiNum + 1);
    EXPECT_EQ(screen->At(309, yb + 29), kArtiNum + 2);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_NE(screen->At(x, y), 21) << "the full bar lies below the screen";

    Cvar_Set("viewsize", "100");
    SB_ViewSizeChanged();
    EXPECT_EQ(BarHeight, 46);
    cl.intermission = 1;
    SB_ViewSizeChanged();
    EXPECT_EQ(BarHeight, -23);
}

TEST_F(StatusBar, LowerPanelOfTheClass)
{
    // Class 5 without the mission pack shows the first class.
    Cvar_Set("_cl_playerclass", "5");
    std::string text;
    std::vector<int> index(410);
    for (int i = 0; i < 410; i++) {
        index[i] = static_cast<int>(text.size());
        text += "ability" + std::to_string(i);
        text += '\0';
    }
    pr_global_strings = text.data();
    pr_string_index = index.data();
    pr_string_count = 405;
    SetField(WORD(flags), static_cast<float>(0x400000 | 0x800000));
    SetField(WORD(intelligence), 7);
    SetField(WORD(experience), 1234);
    SetField(WORD(armor_helmet), 12);
    SetField(WORD(ring_flight), 50);
    SetField(WORD(ring_r), 150);
    x_strlcpy(cl.puzzle_pieces[2], "gem", sizeof(cl.puzzle_pieces[2]));
    cls.state = CONN_CONNECTED;
    Run("+showinfo");
    EXPECT_EQ(BarTargetHeight, 144);
    EXPECT_EQ(sb_ShowInfo, 1);
    for (int i = 0; i < 60; i++)
        Draw();
    ASSERT_EQ(BarHeight, 144);
    EXPECT_EQ(Y0(), 96);
    EXPECT_EQ(Bar(3, 50), 35);
    EXPECT_EQ(Bar(300, 50), 36);
    EXPECT_EQ(Small(11, 48, 6), "WARDEN");
    EXPECT_EQ(Small(11, 58, 3), "INT");
    EXPECT_EQ(Small(33, 58, 2), "07");
    EXPECT_EQ(Small(80, 70, 6), "001234");
    EXPECT_EQ(Small(8, 89, 10), "ABILITY400");  // entries 2p + 398 and 2p + 399 of class 1
    EXPECT_EQ(Small(8, 96, 10), "ABILITY401");
    EXPECT_EQ(Bar(135, 51), kPortrait);
    EXPECT_EQ(Bar(165, 116), 37);
    EXPECT_EQ(Small(168, 136, 3), "+12");
    EXPECT_EQ(Bar(206, 116), 36);  // no amulet
    EXPECT_EQ(Bar(7, 120), 41);
    // The ring's strip ends at xr - min(v, 100) x 0.26 left of its cover.
    EXPECT_EQ(Bar(35 - 13, 143), 45);
    EXPECT_EQ(Bar(35 - 14, 143), 35);
    EXPECT_EQ(Bar(36, 143), 46);
    EXPECT_EQ(Bar(148 - 26, 143), 45);
    EXPECT_EQ(Bar(149, 143), 47);
    EXPECT_EQ(Bar(195, 52), 197);  // the first puzzle piece shown

    // With the mission pack the fifth class is its own.
    gameflags |= 0x40;
    Draw();
    EXPECT_EQ(Small(11, 48, 4), "FURY");
    EXPECT_EQ(Bar(135, 51), kPortrait + 4);
    EXPECT_EQ(Bar(8, 89), 35);  // entry 409 is past the table: no ability text

    Run("-showinfo");
    EXPECT_EQ(BarTargetHeight, 46);
    EXPECT_EQ(sb_ShowInfo, 0);
    cls.state = 0;
    Run("+showinfo");  // disconnected: nothing
    EXPECT_EQ(BarTargetHeight, 46);
    Cvar_Set("viewsize", "120");
    Run("-showinfo");
    EXPECT_EQ(BarTargetHeight, -23);
}

TEST_F(StatusBar, InventoryOrderAndTheSelectionMessage)
{
    Items({{3, 2}, {7, 1}, {1, 5}});
    SB_InvChanged();
    EXPECT_EQ(cl.inv_count, 3);
    EXPECT_EQ(std::vector<int>(cl.inv_order, cl.inv_order + 3), (std::vector<int>{1, 3, 7}));
    EXPECT_EQ(cl.inv_selected, 0);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{5, 2}));  // type 1 + 1
    EXPECT_EQ(cl.v.f(WORD(arti_selected)), 2);

    // The old order stays; new types follow in type order; the selection's
    // item ran out: it is sent again.
    SZ_Clear(&cls.message);
    cl.inv_order[0] = 7;
    cl.inv_order[1] = 1;
    cl.inv_order[2] = 3;
    cl.inv_selected = 2;
    Items({{3, 0}, {7, 1}, {1, 5}, {0, 4}});
    SB_InvChanged();
    EXPECT_EQ(std::vector<int>(cl.inv_order, cl.inv_order + 3), (std::vector<int>{7, 1, 0}));
    EXPECT_EQ(cl.inv_selected, 2);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{5, 1}));  // now type 0

    // Fewer entries than the selection: it moves to the last one.
    SZ_Clear(&cls.message);
    Items({{1, 5}});
    SB_InvChanged();
    EXPECT_EQ(cl.inv_count, 1);
    EXPECT_EQ(cl.inv_selected, 0);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{5, 2}));
    // Nothing changed for the selection: nothing sent.
    SZ_Clear(&cls.message);
    Items({{1, 4}, {9, 1}});
    SB_InvChanged();
    EXPECT_TRUE(Sent().empty());
    // All gone.
    Items({});
    SB_InvChanged();
    EXPECT_EQ(cl.inv_count, 0);
    EXPECT_EQ(cl.inv_selected, -1);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{5, 0}));

    // The start keeps 6 entries in the row where it can.
    Items({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}});
    cl.inv_startpos = 5;
    SB_InvChanged();
    EXPECT_EQ(cl.inv_startpos, 2);

    SB_InvReset();
    EXPECT_EQ(cl.inv_selected, -1);
    EXPECT_EQ(cl.inv_count, 0);
    EXPECT_EQ(inv_flg, 0);
}

TEST_F(StatusBar, BrowsingTheInventoryRow)
{
    auto setup = [&](int count, int start, int sel) {
        Items({});
        for (int t = 0; t < count; t++)
            SetField(WORD(arti_count0) + t, 1);
        cl.inv_count = 0;
        SB_InvChanged();
        cl.inv_startpos = start;
        cl.inv_selected = sel;
        inv_flg = 1;
        SZ_Clear(&cls.message);
    };
    const struct {
        int count, start, sel;
        const char* cmd;
        int want_start, want_sel;
    } cases[] = {
        {3, 0, 0, "invleft", 2, 2},  {3, 0, 1, "invleft", 0, 0},  {8, 0, 5, "invright", 1, 6},
        {8, 0, 4, "invright", 0, 5}, {8, 7, 4, "invright", 0, 5}, {3, 0, 2, "invright", 1, 0},
        {8, 7, 7, "invleft", 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + c.cmd + " from " + std::to_string(c.sel));
        setup(c.count, c.start, c.sel);
        Run(c.cmd);
        EXPECT_EQ(cl.inv_startpos, c.want_start);
        EXPECT_EQ(cl.inv_selected, c.want_sel);
        EXPECT_FLOAT_EQ(InventoryHideTime, 14);
        EXPECT_TRUE(Sent().empty());
    }

    // A closed row opens without moving.
    setup(8, 0, 3);
    inv_flg = 0;
    Run("invright");
    EXPECT_EQ(inv_flg, 1);
    EXPECT_EQ(cl.inv_selected, 3);

    // The row: six slots from the start, the selection marked.
    Items({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 123}, {6, 1}, {7, 1}});
    cl.inv_startpos = 2;
    cl.inv_selected = 5;
    Draw();
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(Bar(64 + 33 * i + 1, -37 + 1), kArti + 2 + i) << i;
    EXPECT_EQ(Bar(64 + 33 * 6 + 1, -37 + 1), 0);  // only six
    EXPECT_EQ(Bar(64 + 33 * 3 + 9, -37 - 12), 80);
    EXPECT_EQ(Bar(64 + 33 * 3 + 16, -37 + 21), kArtiNum + 2);  // 123 shows "2", "3"
    EXPECT_EQ(Bar(64 + 33 * 3 + 20, -37 + 21), kArtiNum + 3);
    EXPECT_EQ(Bar(145, 4), kArti + 5);  // the selected item in the bar
    EXPECT_EQ(Bar(161, 25), kArtiNum + 2);
    EXPECT_EQ(Bar(165, 25), kArtiNum + 3);

    // After 4 s without a key the row closes and sends the selection.
    SZ_Clear(&cls.message);
    cl.time = 14.5;
    Draw();
    EXPECT_EQ(inv_flg, 0);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(Bar(64 + 1, -37 + 1), 0);

    // "invuse" sends, asks for impulse 23 and closes; "invoff" only closes.
    SZ_Clear(&cls.message);
    inv_flg = 1;
    Run("invuse");
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(in_impulse, 23);
    EXPECT_EQ(inv_flg, 0);
    SZ_Clear(&cls.message);
    inv_flg = 1;
    Run("invoff");
    EXPECT_EQ(inv_flg, 0);
    EXPECT_TRUE(Sent().empty());
    // Nothing during an intermission.
    cl.intermission = 1;
    in_impulse = 0;
    Run("invuse");
    Run("invleft");
    EXPECT_EQ(in_impulse, 0);
    EXPECT_EQ(inv_flg, 0);
}

TEST_F(StatusBar, RingAndArtifactIconsAtTheTopRight)
{
    SetField(WORD(rings_active), 8 | 1);
    SetField(WORD(arti_active), 4 | 2);
    cl.time = 10.3;  // frame (164 & 15) + 1 = 5
    scr_topupdate = 5;
    Draw();
    EXPECT_EQ(screen->At(271, 2), kAnim + 0 * 16 + 4);   // turning ring
    EXPECT_EQ(screen->At(271, 35), kAnim + 2 * 16 + 4);  // flight ring below it
    EXPECT_EQ(screen->At(221, 2), kAnim + 3 * 16 + 4);   // tome next to the rings
    EXPECT_EQ(screen->At(171, 2), kAnim + 5 * 16 + 4);
    EXPECT_EQ(scr_topupdate, 0);
    EXPECT_EQ(oldflags, 6);
    SetField(WORD(rings_active), 0);
    SetField(WORD(arti_active), 0);
    scr_topupdate = 5;
    Draw();
    EXPECT_EQ(scr_topupdate, 0);  // a bit that went off asks once more
    scr_topupdate = 5;
    Draw();
    EXPECT_EQ(scr_topupdate, 5);
}

class Scoreboards : public StatusBar {
protected:
    void SetUp() override
    {
        StatusBar::SetUp();
        // Class 1: top mask at index 10 (and 255 elsewhere), bottom mask at
        // 20; remap row k maps index 10 to 100 + k and 20 to 150 + k.
        uint8_t* block = translation.data() + color_offsets[0];
        block[256 + 10] = 10;
        block[512 + 20] = 20;
        for (int k = 1; k <= 10; k++) {
            block[768 + (k - 1) * 256 + 10] = static_cast<uint8_t>(100 + k);
            block[768 + (k - 1) * 256 + 20] = static_cast<uint8_t>(150 + k);
        }
        cl.maxclients = 4;
        const struct {
            const char* name;
            int frags, colors;
            float cls;
        } players[] = {{"ann", 3, 0x21, 1}, {"", 50, 0, 1}, {"bob", 7, 0xB4, 1}, {"cyd", 3, 0x00, 9}};
        for (int i = 0; i < 4; i++) {
            x_strlcpy(scores[i].name, players[i].name, sizeof(scores[i].name));
            scores[i].frags = players[i].frags;
            scores[i].colors = players[i].colors;
            scores[i].playerclass = players[i].cls;
        }
        cl.viewentity = 1;  // "ann"
    }
    // The frags drawn as console glyphs from (x, y): text and menu colour.
    std::string Glyphs(int x, int y, int n, bool* menu = nullptr) const
    {
        std::string s;
        for (int i = 0; i < n; i++) {
            const int v = screen->At(x + 8 * i, y);
            s += v ? static_cast<char>(v) : ' ';
            if (menu && v)
                *menu = screen->At(x + 8 * i, y + 7) == kMenuMark;
        }
        return s;
    }
};

TEST_F(Scoreboards, FragListInDeathmatchOnly)
{
    Draw();  // single player: no frag list
    EXPECT_EQ(screen->At(10, 46), 0);
    cl.gametype = 0;  // coop neither
    Draw();
    EXPECT_EQ(screen->At(10, 46), 0);

    cl.gametype = 1;
    Draw();
    // Most frags first, equal frags in slot order, nameless slots left out.
    bool menu = false;
    EXPECT_EQ(Glyphs(12, 45, 3), "  7");
    EXPECT_EQ(Glyphs(12, 55, 3, &menu), "  3");
    EXPECT_TRUE(menu);  // "ann" is the local player
    EXPECT_EQ(Glyphs(12, 65, 3, &menu), "  3");
    EXPECT_FALSE(menu);
    EXPECT_EQ(screen->At(12, 75), 0);
    EXPECT_EQ(std::vector<int>(fragsort, fragsort + scoreboardlines), (std::vector<int>{2, 0, 3}));
    // Colours through the class's remap rows: bob 0xB4 has top 11 (not a
    // remap colour: the mask byte) and bottom 4; ann top 2, bottom 1.
    EXPECT_EQ(screen->At(10, 46), 10);
    EXPECT_EQ(screen->At(37, 50), 154);
    EXPECT_EQ(screen->At(10, 56), 102);
    EXPECT_EQ(screen->At(10, 60), 151);
    EXPECT_EQ(screen->At(10, 66), 0);  // class 9: colours 0 and 0
    EXPECT_EQ(screen->At(10, 70), 0);

    // King of the hill: bob's entity.
    sv_kingofhill = 3;
    Draw();
    EXPECT_EQ(screen->At(40, 45), 130);

    // Mode 2: four lines above the bar, only while the bar stands at 46.
    Cvar_Set("dm_mode", "2");
    Draw();
    EXPECT_EQ(screen->At(10, 240 - 46), 10);
    EXPECT_EQ(screen->At(10, 46), 0);
    BarTargetHeight = 144;
    Draw();
    EXPECT_NE(BarHeight, 46);
    EXPECT_EQ(screen->At(10, 240 - 46), 35 /* the panel has moved up there */ ) << "mode 2 while sliding";
    BarHeight = BarTargetHeight = 46;
    Cvar_Set("dm_mode", "7");
    Draw();
    EXPECT_EQ(DMMode.integer, 2);
    Cvar_Set("dm_mode", "0");
    Draw();
    EXPECT_EQ(screen->At(10, 240 - 46 + 2), 20);

    // toggle_dm steps the value in use, not the archived text.
    Cvar_Set("dm_mode", "1");
    for (int want : {2, 0, 1}) {
        Run("toggle_dm");
        EXPECT_EQ(DMMode.integer, want);
    }
    EXPECT_STREQ(DMMode.string, "1");
}

TEST_F(Scoreboards, FullScoreboardWhileHeld)
{
    cl.gametype = 1;
    Run("+showdm");
    Draw();
    EXPECT_EQ(screen->At(110 + 1, 1), 196);  // the title, centred
    EXPECT_EQ(screen->At(80, 62), 10);       // bob's colours
    EXPECT_EQ(screen->At(119, 66), 154);
    EXPECT_EQ(Glyphs(88, 61, 3), "  7");
    EXPECT_EQ(screen->At(144, 62), 'b');
    EXPECT_EQ(screen->At(72, 71), 12);  // the local player's mark on ann's row
    EXPECT_EQ(screen->At(144, 72), 'a');
    EXPECT_EQ(screen->At(144, 82), 'c');
    EXPECT_EQ(screen->At(10, 46), 0);  // no frag list meanwhile
    Run("-showdm");
    EXPECT_EQ(sb_ShowDM, 0);
}

TEST_F(Scoreboards, PuzzleOverlayOutsideDeathmatch)
{
    const std::string table = std::string("GEM\0The Red Gem\0key\0Old Key\0", 28);
    std::vector<char> strings(table.begin(), table.end());
    std::vector<int> index = {0, 4, 16, 20};
    puzzle_strings = strings.data();
    puzzle_string_index = index.data();
    puzzle_string_count = 4;
    x_strlcpy(cl.puzzle_pieces[0], "gem", 10);
    x_strlcpy(cl.puzzle_pieces[1], "../x", 10);  // no picture: not a plain name
    x_strlcpy(cl.puzzle_pieces[3], "rock", 10);  // no entry, no picture
    for (int i = 4; i < 7; i++)
        x_strlcpy(cl.puzzle_pieces[i], "key", 10);
    Run("+showdm");
    Draw();
    EXPECT_EQ(screen->At(11, 41), 197);
    EXPECT_EQ(screen->At(45, 40), 'T');
    EXPECT_EQ(screen->At(45 + 8 * 4, 40), 'R');
    EXPECT_EQ(screen->At(11, 73), 0);
    EXPECT_EQ(screen->At(45, 72), 'U');  // "Unknown"
    EXPECT_EQ(screen->At(45, 104), 'U');
    // The fifth shown goes to the right: "Old Key" ends at x 275.
    EXPECT_EQ(screen->At(275 - 8 * 7, 40 + 18), 'O');
    EXPECT_EQ(screen->At(279, 41), 0);  // "key" has no picture
}

// The sample game's status bar with a fixed player, as a picture to approve.
class StatusBarPicture : public StatusBar {};

TEST_F(StatusBarPicture, ApprovedPicture)
{
    for (const kit::SampleFile& f : kit::sample_files())
        if (f.name.rfind("gfx/", 0) == 0 || f.name == "gfx.wad")
            Write(f.name, f.data);
    W_LoadWadFile("gfx.wad");
    Draw_ReInit();
    Sbar_Init();
    Cvar_Set("_cl_playerclass", "2");
    SetField(WORD(health), 64);
    SetField(WORD(bmana), 40);
    SetField(WORD(gmana), 85);
    SetField(WORD(armor_bracer), 10);
    SetField(WORD(armor_helmet), 5);
    Items({{2, 3}, {5, 14}});
    SB_InvChanged();
    ChainPosition = 64 * 195 / 100.0f;
    cls.state = CONN_CONNECTED;
    Run("+showinfo");
    for (int i = 0; i < 60; i++)
        Draw();
    kit::Image8 img(320, 240);
    img.pixels = screen->Frame();
    support::ExpectSnapshot("sbar", img, kit::sample_palette());
}

} // namespace
} // namespace uitest
