/*
 * Backs the sound tests with a sound output held in memory and a scratch game directory. SetUp
 * resets the sound globals and mounts the directory, StartWithMemoryDriver swaps the driver's
 * function pointers in, and the engine then paints into the ring that shm describes. Tests script
 * the play position through the shared driver record and read the result with Ring16. TearDown
 * shuts sound down before the state it uses is cleared.
 */
#include "sound/sound_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "client/client.h"
#include "core/cmd.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "kit/pak.h"

namespace sound_test {

MemoryDriver driver;

// Sizes the ring from the driver record: 4096 samples of 16 bits give 8192 bytes. The 0xEE fill
// makes bytes the mixer has not written differ from silence. sn.buffer points into the vector, so
// the ring must not be resized while shm is set.
static int MemInit()
{
    driver.inits++;
    driver.ring.assign(static_cast<size_t>(driver.samples * driver.bits / 8), 0xEE);
    sn.channels = driver.channels;
    sn.samples = driver.samples;
    sn.submission_chunk = 1;
    sn.samplepos = 0;
    sn.samplebits = driver.bits;
    sn.speed = driver.speed;
    sn.buffer = driver.ring.data();
    shm = &sn;
    return 1;
}

static int MemGetDMAPos()
{
    // The mask wraps like a modulo because samples is a power of two: position 4100 with 4096
    // samples gives 4.
    return driver.position & (driver.samples - 1);
}

static void MemSubmit()
{
    driver.submits++;
}

// Only counts the call; the ring stays allocated until ResetSoundState replaces the driver record.
static void MemShutdown()
{
    driver.shutdowns++;
}

void InstallMemoryDriver()
{
    SNDDMA_Init = MemInit;
    SNDDMA_GetDMAPos = MemGetDMAPos;
    SNDDMA_Submit = MemSubmit;
    SNDDMA_Shutdown = MemShutdown;
}

int16_t Ring16(int index)
{
    int16_t v;
    // index counts samples across all channels, so index 3 reads bytes 6 and 7; it must stay below
    // driver.samples.
    std::memcpy(&v, driver.ring.data() + 2 * index, 2);
    return v;
}

void ResetSoundState()
{
    struct Default {
        cvar_t* var;
        const char* value;
    } defaults[] = {
        {&precache, "1"},      {&bgmtype, "cd"},          {&nosound, "0"},         {&volume, "0.7"},
        {&sfx_mutedvol, "0"},  {&loadas8bit, "0"},        {&bgmvolume, "1"},       {&bgm_mutedvol, "0"},
        {&ambient_level, "0.3"}, {&ambient_fade, "100"},  {&snd_noextraupdate, "0"}, {&snd_show, "0"},
        {&_snd_mixahead, "0.1"},
    };
    // The strings point at literals, so nothing may write to or free them. Clearing next drops any
    // link to a variable list from an earlier test.
    for (const Default& d : defaults) {
        d.var->string = const_cast<char*>(d.value);
        d.var->next = nullptr;
        d.var->value = 0;
    }
    snd_initialized = sound_started = 0;
    shm = nullptr;
    sn = {};
    known_sfx = nullptr;
    num_sfx = 0;
    total_channels = 0;
    for (channel_t& ch : snd_channels)
        ch = {};
    for (sfx_t*& a : ambient_sfx)
        a = nullptr;
    paintedtime = soundtime = buffers = oldsamplepos = 0;
    for (float* v : {listener_origin, listener_forward, listener_right, listener_up})
        v[0] = v[1] = v[2] = 0;
    desired_speed = 22050;
    desired_bits = 16;
    desired_channels = 2;
    snd_system = -1;
    cl.viewentity = 0;
    cl.worldmodel = nullptr;
    // Frees the ring, which is why shm and sn are cleared first.
    driver = MemoryDriver{};
}

void SoundTest::SetUp()
{
    ResetSoundState();
    commands_ = std::make_unique<support::ScopedCommands>(16 * 1024 * 1024);
    // The directory has to exist before FS_Init mounts it.
    std::filesystem::create_directories(dir_.file("rira1"));
    args_ = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
    host_parms->memsize = 32 * 1024 * 1024;
    FS_Init();
}

// Nulling each handle lets a second walk over the same list skip packs already closed.
static void ClosePaks()
{
    for (searchpath_t* s = fs_searchpaths; s; s = s->next)
        if (s->pack && s->pack->handle) {
            std::fclose(s->pack->handle);
            s->pack->handle = nullptr;
        }
}

void SoundTest::Remount()
{
    ClosePaks();
    support::PrintCapture quiet;
    FS_Init();
}

void SoundTest::TearDown()
{
    S_Shutdown();
    ClosePaks();
    // Cleared only after ClosePaks, which finds the open handles through this list.
    fs_searchpaths = nullptr;
    fs_base_searchpaths = nullptr;
    S_InitDrivers();
    ResetSoundState();
    args_.reset();
    commands_.reset();
}

std::string SoundTest::StartWithMemoryDriver()
{
    support::PrintCapture out;
    S_Init();
    // Must follow S_Init, which picks a driver of its own, and precede S_Startup, which calls
    // through these pointers.
    InstallMemoryDriver();
    S_Startup();
    S_StopAllSounds(1);  // as the start does once the driver runs
    return out.text();
}

void SoundTest::Put(const std::string& rel, const std::vector<uint8_t>& bytes) const
{
    std::filesystem::path p = dir_.file("rira1/" + rel);
    std::filesystem::create_directories(p.parent_path());
    kit::write_file(p.string(), bytes);
}

std::string SoundTest::Run(const std::string& text)
{
    support::PrintCapture out;
    Cbuf_AddText(text.c_str());
    Cbuf_Execute();
    return out.text();
}

sfx_t* SoundTest::Load(const std::string& name, const std::vector<uint8_t>& wav)
{
    Put("sound/" + name, wav);
    sfx_t* sfx = S_PrecacheSound(name.c_str());
    // EXPECT, not ASSERT, because gtest's fatal checks cannot return from a non-void function; the
    // caller may therefore get null.
    EXPECT_NE(sfx, nullptr) << name;
    if (sfx) {
        EXPECT_NE(Cache_Check(&sfx->cache), nullptr) << name;
    }
    return sfx;
}

}  // namespace sound_test

// SDL_mixer 1.2.12 keeps a block of every MIDI song it loads through
// FluidSynth (Mix_FreeMusic does not give it back). Its frames carry no frame
// pointers, so the leak checker is told by the library's name.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this hook up by its exact C name.
    return "leak:libSDL_mixer-1.2.so\n";
}
