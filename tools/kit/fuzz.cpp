#include "kit/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/cfgfile.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "core/wad.h"
#include "core/zone.h"
#include "kit/alias.h"
#include "kit/client_level.h"
#include "kit/map_builder.h"
#include "kit/pak.h"
#include "kit/progs_asm.h"
#include "kit/sprite.h"
#include "kit/wad.h"
#include "kit/wal.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "render/render.h"
#include "server/server.h"

namespace kit {

namespace {

std::string base_dir;
std::string last_error;

std::string game_file(const std::string& rel) { return base_dir + "/rira1/" + rel; }

void put(const std::string& path, const uint8_t* data, size_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Runs one parse; the engine's error paths are clean ends.
template <typename F>
FuzzOutcome guarded(F&& f)
{
    try {
        f();
        return FuzzOutcome::Parsed;
    } catch (const HostError& e) {
        last_error = e.what();
    } catch (const HostEndGame& e) {
        last_error = e.what();
    } catch (const SysError& e) {
        last_error = e.what();
    }
    return FuzzOutcome::Refused;
}

// Back to the state fuzz_engine_start left: no models, nothing on the hunk
// above the host's mark, an empty cache.
void forget_loads()
{
    Hunk_FreeToLowMark(host_hunklevel);
    Cache_Flush();
    std::memset(mod_known, 0, sizeof(mod_known));
    mod_numknown = 0;
}

void no_start() {}

FuzzOutcome load_model(const char* rel, const uint8_t* data, size_t size)
{
    put(game_file(rel), data, size);
    const FuzzOutcome out = guarded([&] {
        model_t* mod = Mod_ForName(rel, 1);
        if (mod->type == mod_alias)
            Mod_Extradata(mod);  // alias models load into the cache
    });
    forget_loads();
    return out;
}

FuzzOutcome one_map(const uint8_t* d, size_t n) { return load_model("maps/fuzz.bsp", d, n); }
FuzzOutcome one_alias(const uint8_t* d, size_t n) { return load_model("progs/fuzz.mdl", d, n); }
FuzzOutcome one_sprite(const uint8_t* d, size_t n) { return load_model("progs/fuzz.spr", d, n); }

// An external texture replaces the fixture room's wall texture.
FuzzOutcome one_texture(const uint8_t* d, size_t n)
{
    put(game_file("textures/wall1.wal"), d, n);
    r_texture_external.integer = 1;
    const FuzzOutcome out = guarded([] { Mod_ForName("maps/test.bsp", 1); });
    r_texture_external.integer = 0;
    std::filesystem::remove(game_file("textures/wall1.wal"));
    forget_loads();
    return out;
}

bool progs_started = false;

void start_progs()
{
    if (progs_started)
        return;
    progs_started = true;
    PR_Init();
}

FuzzOutcome one_progs(const uint8_t* d, size_t n)
{
    put(game_file("progs.dat"), d, n);
    const FuzzOutcome out = guarded([] { PR_LoadProgs("start"); });
    PR_ClearProgs();
    forget_loads();
    return out;
}

// The entity program: a field of every type the entity text can set, and
// two spawn functions that do nothing.
std::vector<uint8_t> entity_program()
{
    ProgsBuilder b;
    b.NewField("message", TYPE_STRING);
    b.NewField("count", TYPE_FLOAT);
    b.NewField("mangle", TYPE_VECTOR);
    b.NewField("owner_ent", TYPE_ENTITY);
    b.NewField("th_fn", TYPE_FUNCTION);
    for (const char* name : {"worldspawn", "info_thing"}) {
        Func f = b.Function(name);
        b.Begin(f);
        b.End();
    }
    return b.Bytes();
}

std::vector<uint8_t> entity_progs;

void start_entities()
{
    start_progs();
    entity_progs = entity_program();
}

FuzzOutcome one_entities(const uint8_t* d, size_t n)
{
    put(game_file("progs.dat"), entity_progs.data(), entity_progs.size());
    std::string text(reinterpret_cast<const char*>(d), n);
    text = text.c_str();  // the loader reads a NUL-terminated lump
    const FuzzOutcome out = guarded([&] {
        PR_LoadProgs("start");
        std::memset(&sv, 0, sizeof(sv));
        svs.maxclients = 1;
        sv.time = 1.0;
        ED_ReserveEdicts();
        entity_file_size = static_cast<int>(text.size());
        ED_LoadFromFile(text.c_str());
    });
    PR_ClearProgs();
    std::memset(&sv, 0, sizeof(sv));
    forget_loads();
    return out;
}

// An archive read as the only one of a game directory, a member looked up,
// then the directory left again.
FuzzOutcome one_pak(const uint8_t* d, size_t n)
{
    put(base_dir + "/fuzzpak/pak0.pak", d, n);
    const FuzzOutcome out = guarded([] {
        FS_Gamedir("fuzzpak");
        FILE* f = nullptr;
        if (FS_OpenFile("a.txt", &f) >= 0 && f)
            std::fclose(f);
        FS_LoadTempFile("b.txt");
    });
    guarded([] { FS_Gamedir("rira1"); });
    forget_loads();
    return out;
}

FuzzOutcome one_wad(const uint8_t* d, size_t n)
{
    put(game_file("gfx.wad"), d, n);
    const FuzzOutcome out = guarded([] {
        W_LoadWadFile("gfx.wad");
        int size = 0;
        for (const char* name : {"conback", "num_0", "pause"})
            W_GetLump(name, &size);
    });
    forget_loads();
    return out;
}

cvar_t fuzz_var_a = {"fuzz_a", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t fuzz_var_b = {"fuzz_b", const_cast<char*>("x"), 0, 0, 0, nullptr};

void start_config()
{
    Cvar_RegisterVariable(&fuzz_var_a);
    Cvar_RegisterVariable(&fuzz_var_b);
}

// A configuration file read as the start-up reads it (the listed variables
// picked out), and each line tokenised and given to the variables as the
// command buffer does when it is run.
FuzzOutcome one_config(const uint8_t* d, size_t n)
{
    put(game_file("config.cfg"), d, n);
    return guarded([&] {
        static const char* names[] = {"fuzz_a", "fuzz_b", "vid_mode"};
        if (CFG_OpenConfig("config.cfg") == 0) {
            CFG_ReadCvars(names, 3);
            CFG_CloseConfig();
        }
        std::string text(reinterpret_cast<const char*>(d), n);
        size_t at = 0;
        while (at < text.size()) {
            size_t eol = text.find('\n', at);
            std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            at = eol == std::string::npos ? text.size() : eol + 1;
            Cmd_TokenizeString(line.c_str());
            Cvar_Command();
        }
        Cmd_TokenizeString("");
    });
}

}  // namespace

const std::vector<FuzzTarget>& fuzz_targets()
{
    static const std::vector<FuzzTarget> targets = {
        {"map", no_start, one_map},
        {"alias", no_start, one_alias},
        {"sprite", no_start, one_sprite},
        {"texture", no_start, one_texture},
        {"progs", start_progs, one_progs},
        {"entities", start_entities, one_entities},
        {"pak", no_start, one_pak},
        {"wad", no_start, one_wad},
        {"config", start_config, one_config},
    };
    return targets;
}

const std::string& fuzz_last_error() { return last_error; }

const FuzzTarget* fuzz_target(const std::string& name)
{
    for (const FuzzTarget& t : fuzz_targets())
        if (name == t.name)
            return &t;
    return nullptr;
}

void fuzz_engine_start()
{
    if (!base_dir.empty())
        return;
    char dir[] = "/tmp/ironwake-fuzz-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    base_dir = dir;
    std::filesystem::create_directories(base_dir + "/rira1");
    write_client_level(base_dir + "/rira1");

    static char program[] = "ironwake";
    static char option[] = "-noriftways";
    static char* argv[] = {program, option, nullptr};
    static hostparms_t parms{base_dir.data(), base_dir.data(), 2, argv, nullptr, 0};
    host_parms = &parms;

    static std::vector<uint8_t> block(48 << 20);
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    start_client_engine();
}

std::vector<CorpusEntry> fuzz_seeds(const std::string& target)
{
    std::vector<CorpusEntry> out;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& b) { out.push_back({name, b}); };
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(std::min(b.size(), n));
        return b;
    };
    if (target == "map") {
        const std::vector<uint8_t> room = build_map_bytes(map_room());
        add("ok_room.bsp", room);
        add("bad_cut.bsp", cut(room, room.size() / 2));
    } else if (target == "alias") {
        const std::vector<uint8_t> m = alias_simple().build();
        add("ok_simple.mdl", m);
        add("ok_simple_bkpo.mdl", alias_simple(true).build());
        add("bad_cut.mdl", cut(m, 90));
    } else if (target == "sprite") {
        const std::vector<uint8_t> s = sprite_single(8, 8).build();
        add("ok_single.spr", s);
        add("bad_cut.spr", cut(s, 40));
    } else if (target == "texture") {
        add("ok_wall1.wal", wal_texture("wall1", 16, 16, 7).build());
        Wal odd = wal_texture("wall1", 16, 16, 7);
        odd.width = 24;
        add("bad_width.wal", odd.build());
    } else if (target == "progs") {
        const std::vector<uint8_t> p = entity_program();
        add("ok_entities.dat", p);
        add("bad_cut.dat", cut(p, 60));
    } else if (target == "entities") {
        add("ok_map.ent", bytes_of("{ \"classname\" \"worldspawn\" \"message\" \"The Hall\" }\n"
                                   "{ \"classname\" \"info_thing\" \"count\" \"3\" \"mangle\" \"0 90 0\"\n"
                                   "  \"owner_ent\" \"0\" \"th_fn\" \"info_thing\" \"spawnflags\" \"256\" }\n"
                                   "{ \"classname\" \"no_such_thing\" \"angle\" \"45\" }\n"));
        add("bad_unclosed.ent", bytes_of("{ \"classname\" \"worldspawn\"\n{ \"count\""));
    } else if (target == "pak") {
        add("ok_two.pak", PakWriter().add("a.txt", "hello\n").add("b.txt", "world\n").bytes());
        PakRaw raw = PakWriter().add("a.txt", "hello\n").raw();
        raw.dirlen = 1000000;
        add("bad_dirlen.pak", raw.serialise());
    } else if (target == "wad") {
        add("ok_two.wad", WadWriter()
                              .add_pic("num_0", 4, 4, std::vector<uint8_t>(16, 3))
                              .add("conback", std::vector<uint8_t>(32, 1))
                              .add("pause", std::vector<uint8_t>(8, 2))
                              .bytes());
        WadRaw raw = WadWriter().add("pause", std::vector<uint8_t>(8, 1)).raw();
        raw.numlumps = 70000;
        add("bad_numlumps.wad", raw.serialise());
    } else if (target == "config") {
        add("ok_config.cfg", bytes_of("fuzz_a \"5\"\nfuzz_b \"two words\" // note\nbind k \"+jump\"\nvid_mode 2\n"));
        add("bad_quotes.cfg", bytes_of("fuzz_a \"unterminated\nfuzz_b\n\"\"\"\n"));
    }
    return out;
}

}  // namespace kit
