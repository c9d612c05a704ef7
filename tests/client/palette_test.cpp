// Colour shifts, gamma and the palette: presets, flashes and their fades,
// powerups, the gamma table, the install-only-on-change rule, and shifts
// whose values leave the colour range.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "view_fixture.h"

namespace view_test {
namespace {

using Palette = std::array<uint8_t, 768>;

// Drives V_UpdatePalette with chosen frame times and compares the palette left in vid_curpal with
// one worked out here from base. A test sets up shifts through commands, contents or powerup
// words, calls Update, then holds Installed against Base or Blended. SetUp puts the contents slot
// on the empty preset, so a tint seen later comes from the test itself.
struct PaletteTest : ViewTest {
    // One screen update dt seconds long; whether it installed a palette.
    bool Update(double dt = 0.1)
    {
        // Cleared first, so the result tells of this update alone and not of an install left over
        // from an earlier one.
        palette_changed = 0;
        host_frametime = dt;
        V_UpdatePalette();
        return palette_changed != 0;
    }
    Palette Installed() const
    {
        Palette p;
        std::copy(vid_curpal, vid_curpal + 768, p.begin());
        return p;
    }
    Palette Base() const
    {
        Palette p;
        std::copy(base, base + 768, p.begin());
        return p;
    }
    // The base palette with one shift of percent 0..256 blended in.
    Palette Blended(int r, int g, int b, int percent) const
    {
        Palette p;
        const int dest[3] = {r, g, b};
        // The shift is in 256ths and rounds down, also below zero: base 200 toward 186 at 50 gives
        // -700 >> 8 = -3, so 197. Rounding toward zero would give 198 and miss the installed
        // palette by one.
        for (int i = 0; i < 768; i++)
            p[i] = static_cast<uint8_t>(base[i] + (((dest[i % 3] - base[i]) * percent) >> 8));
        return p;
    }
    void SetUp() override
    {
        ViewTest::SetUp();
        V_SetContentsColor(CONTENTS_EMPTY);
    }
};

TEST_F(PaletteTest, FirstUpdateInstallsThenOnlyChangesDo)
{
    // Zeroed beforehand so that the 1 read below must come from this first update.
    vid.recalc_refdef = 0;
    EXPECT_TRUE(Update());
    EXPECT_EQ(Installed(), Base());
    EXPECT_EQ(vid.recalc_refdef, 1);  // the gamma was built
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(Update()) << i;
}

TEST_F(PaletteTest, ContentsPresets)
{
    // Contents without a preset of their own, here sky and 0, fall back to the water tint, while
    // solid shares the empty one.
    struct Case {
        int contents;
        const cshift_t* preset;
    } cases[] = {
        {CONTENTS_EMPTY, &cshift_empty}, {CONTENTS_SOLID, &cshift_empty}, {CONTENTS_WATER, &cshift_water},
        {CONTENTS_SLIME, &cshift_slime}, {CONTENTS_LAVA, &cshift_lava},   {CONTENTS_SKY, &cshift_water},
        {0, &cshift_water},
    };
    EXPECT_EQ(cshift_water.percent, 128);
    EXPECT_EQ(cshift_slime.percent, 150);
    EXPECT_EQ(cshift_lava.destcolor[0], 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        V_SetContentsColor(c.contents);
        EXPECT_EQ(cl.cshifts[0].percent, c.preset->percent);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(cl.cshifts[0].destcolor[i], c.preset->destcolor[i]);
    }
}

TEST_F(PaletteTest, WaterTintsAtOnceAndLeavingItRestoresTheBase)
{
    Update();
    // Setting the same contents again must not count as a change, or the palette would be
    // installed on each frame spent under water.
    V_SetContentsColor(CONTENTS_WATER);
    EXPECT_TRUE(Update());
    EXPECT_EQ(Installed(), Blended(130, 80, 50, 128));
    EXPECT_FALSE(Update());
    V_SetContentsColor(CONTENTS_WATER);  // every frame, as the renderer does
    EXPECT_FALSE(Update());

    V_SetContentsColor(CONTENTS_EMPTY);
    EXPECT_TRUE(Update());
    EXPECT_EQ(Installed(), Base());
    V_SetContentsColor(CONTENTS_EMPTY);
    EXPECT_FALSE(Update());
}

TEST_F(PaletteTest, FlashCommands)
{
    struct Case {
        const char* command;
        cshift_t shift;
    } cases[] = {
        {"bf", {{215, 186, 69}, 50}},
        {"df", {{0, 0, 0}, 255}},
        {"wf", {{255, 255, 255}, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Run(c.command);
        // Read before any Update, because an update would already have faded the flash.
        EXPECT_EQ(cl.cshifts[2].percent, c.shift.percent);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(cl.cshifts[2].destcolor[i], c.shift.destcolor[i]);
    }
}

// "bf" at 50 fades at 100 per second: gone after half a second of updates.
TEST_F(PaletteTest, BonusFlashFadesInHalfASecond)
{
    Update();
    Run("bf");
    // Each update takes 100 * 0.125 = 12.5 off and drops the fraction, so the losses add up: 37.5
    // is kept as 37, 24.5 as 24, 11.5 as 11, and -1.5 is held at 0.
    const int percents[] = {37, 24, 11, 0};  // shown by each 0.125 s update
    for (int p : percents) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(Update(0.125));
        EXPECT_EQ(cl.cshifts[2].percent, p);
        EXPECT_EQ(Installed(), Blended(215, 186, 69, p));
    }
    EXPECT_EQ(Installed(), Base());
    EXPECT_TRUE(Update(0.125));  // the last change is seen once more
    EXPECT_FALSE(Update(0.125));
}

// Blood 60 without armour: red at 90, fading at 150 per second.
TEST_F(PaletteTest, BloodShiftFades)
{
    Update();
    Damage(0, 60, 100, 0, 0);
    EXPECT_EQ(cl.cshifts[1].percent, 90);
    // A step is 150 * 0.125 = 18.75: 90 goes to 71.25, kept as 71, then 52, 33 and 14, and the
    // last step is held at 0 instead of going to -4.75.
    const int percents[] = {71, 52, 33, 14, 0};
    for (int p : percents) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(Update(0.125));
        EXPECT_EQ(cl.cshifts[1].percent, p);
        EXPECT_EQ(Installed(), Blended(255, 0, 0, p));
    }
}

TEST_F(PaletteTest, PowerupShifts)
{
    const cshift_t yellow = {{255, 255, 0}, 30};
    // When two bits are set one wins: 0x80 over 0x100, and 0x8 over 0x2. With no bit set only the
    // percent drops to 0, and the old colour stays in the slot.
    struct Case {
        const char* name;
        float bits;
        cshift_t before, after;  // slot 3
        int bonus;               // slot 2's percent after
    } cases[] = {
        {"none", 0, {}, {{0, 0, 0}, 0}, 0},
        {"0x80", 0x80, {}, {{20, 70, 255}, 65}, 0},
        {"0x80 before 0x100", 0x80 | 0x100, {}, {{20, 70, 255}, 65}, 0},
        {"0x100 greys", 0x100, {}, {{205, 205, 205}, 11000}, 0},
        {"0x8 before 0x2", 0x8 | 0x2, {}, {{100, 100, 100}, 100}, 0},
        {"0x2", 0x2, {}, {{255, 255, 0}, 30}, 0},
        {"none keeps the colour", 0, yellow, {{255, 255, 0}, 0}, 0},
        {"0x200 flashes white in slot 2", 0x200, {}, {{0, 0, 0}, 0}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cl.cshifts[2] = cshift_t{};
        cl.cshifts[3] = c.before;
        cl.v.setf(kArtiActive, c.bits);
        // A zero frame time keeps fading out of the picture, so slot 2 still shows the full 256
        // after the 0x200 case.
        Update(0);
        EXPECT_EQ(cl.cshifts[3].percent, c.after.percent);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(cl.cshifts[3].destcolor[i], c.after.destcolor[i]);
        EXPECT_EQ(cl.cshifts[2].percent, c.bonus);
        if (c.bonus) {
            EXPECT_EQ(cl.cshifts[2].destcolor[1], 255);
        }
    }
}

// Grey comes after the contents, damage and bonus shifts.
TEST_F(PaletteTest, GreyAfterTheEarlierShifts)
{
    V_SetContentsColor(CONTENTS_WATER);
    cl.v.setf(kArtiActive, 0x100);
    EXPECT_TRUE(Update(0));
    const Palette water = Blended(130, 80, 50, 128);
    const Palette p = Installed();
    for (int i = 0; i < 256; i++) {
        // The weights add up to 255 while the divisor is 256, so white comes out as 254. The sums
        // use the tinted colours: greying before the water shift would leave the three channels
        // unequal.
        const int grey = (water[i * 3] * 76 + water[i * 3 + 1] * 141 + water[i * 3 + 2] * 38) / 256;
        ASSERT_EQ(p[i * 3], grey) << i;
        ASSERT_EQ(p[i * 3 + 1], grey) << i;
        ASSERT_EQ(p[i * 3 + 2], grey) << i;
    }
}

TEST_F(PaletteTest, Gamma)
{
    struct Case {
        const char* value;
        const char* after;  // the variable's text after the update
        int entry64;
    } cases[] = {
        {"0.5", "0.5", 128}, {"1", "1", 64},   {"1.5", "1", 64}, {"0.2", "1", 64},
        {"0.34", "0.34", 0}, {"nan", "1", 64}, {"0.5", "0.5", 128},
    };
    Update();
    // A value that is refused, such as 1.5, 0.2 or nan, puts the variable back to 1. The update
    // still installs and asks for a new refdef, even when the gamma before it was 1 too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Cvar_Set("gamma", c.value);
        vid.recalc_refdef = 0;
        EXPECT_TRUE(Update());
        EXPECT_STREQ(v_gamma.string, c.after);
        EXPECT_EQ(vid.recalc_refdef, 1);
        // An entry64 of 0 means no fixed number is given; the formula below still covers the
        // entry.
        if (c.entry64) {
            EXPECT_EQ(gammatable[64], c.entry64);
        }
        for (int i = 0; i < 256; i++) {
            const double g = v_gamma.value;
            const int want = g == 1 ? i : std::clamp(static_cast<int>(255 * std::pow((i + 0.5) / 255.5, g) + 0.5), 0, 255);
            ASSERT_EQ(gammatable[i], want) << i;
        }
        const Palette p = Installed();
        for (int i = 0; i < 768; i++)
            ASSERT_EQ(p[i], gammatable[base[i]]) << i;
        EXPECT_FALSE(Update());
    }
}

// Shift values outside 0..255 and percents outside 0..256 stay colours.
TEST_F(PaletteTest, OutOfRangeShiftsStayColours)
{
    // Results are clamped, not wrapped. With "0 0 0 -1000" the blend moves away from black, so 55
    // would reach 269 and stops at 255. A missing percent counts as 0 and leaves the base. At
    // 20000 the palette turns grey: entry 0 gives 255 * 141 / 256 = 140.
    struct Case {
        const char* command;
        int r0, g0, b0;        // palette entry 0 (base 0, 255, 0)
        int r200, g200, b200;  // entry 200 (base 200, 55, 100)
    } cases[] = {
        {"v_cshift 255 0 0 300", 255, 0, 0, 255, 0, 0},
        {"v_cshift 0 0 0 -1000", 0, 255, 0, 255, 255, 255},
        {"v_cshift 99999999999 -99999999999 0 100", 255, 0, 0, 255, 0, 60},
        {"v_cshift 1000 1000 1000 -2147483648", 0, 0, 0, 0, 0, 0},
        {"v_cshift 1 2 3", 0, 255, 0, 200, 55, 100},
        {"v_cshift 5 5 5 20000", 140, 140, 140, 104, 104, 104},
    };
    Update();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Run(c.command);
        // The command changes the empty preset, which reaches the palette once it is copied into
        // the contents slot here.
        V_SetContentsColor(CONTENTS_EMPTY);
        Update();
        const Palette p = Installed();
        EXPECT_EQ(p[0], c.r0);
        EXPECT_EQ(p[1], c.g0);
        EXPECT_EQ(p[2], c.b0);
        EXPECT_EQ(p[600], c.r200);
        EXPECT_EQ(p[601], c.g200);
        EXPECT_EQ(p[602], c.b200);
    }
    // Powerup words far outside an int saturate.
    for (float bits : {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN()}) {
        cl.v.setf(kArtiActive, bits);
        // All three values must get through the update; the percent read after the loop is what
        // the last one, NaN, leaves.
        Update(0);
    }
    EXPECT_EQ(cl.cshifts[3].percent, 0);
}

} // namespace
} // namespace view_test
