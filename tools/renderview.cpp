// renderview: renders a view of a map from a position and angles into a PNG
// through the sample palette, with the engine's renderer (in memory, no
// display) or with the kit's floating-point reference ray caster.
//
//   renderview [options] MAP.bsp|-named NAME X Y Z PITCH YAW ROLL OUT.png
//     -size WxH     screen size (320x240)
//     -fov DEGREES  horizontal field of view (90)
//     -reference    the reference caster's texels instead of the engine's frame
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/errors.h"
#include "kit/map_builder.h"
#include "kit/map_reader.h"
#include "kit/render_kit.h"
#include "kit/sample.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: renderview [-size WxH] [-fov DEGREES] [-reference] MAP.bsp|-named NAME X Y Z PITCH YAW ROLL "
                 "OUT.png\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int width = 320, height = 240;
    float fov = 90;
    bool reference = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 1280 ||
                height > 1024)
                return Usage();
        } else if (a == "-fov" && i + 1 < argc) {
            fov = static_cast<float>(std::atof(argv[++i]));
        } else if (a == "-reference") {
            reference = true;
        } else {
            rest.push_back(a);
        }
    }
    const bool named = !rest.empty() && rest[0] == "-named";
    if (rest.size() != (named ? 9u : 8u))
        return Usage();
    try {
        std::vector<uint8_t> map;
        if (named) {
            auto desc = kit::named_map(rest[1]);
            if (!desc) {
                std::fprintf(stderr, "renderview: no map named %s\n", rest[1].c_str());
                return 2;
            }
            map = kit::build_map_bytes(*desc);
            rest.erase(rest.begin());
        } else {
            std::ifstream in(rest[0], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "renderview: cannot read %s\n", rest[0].c_str());
                return 1;
            }
            map.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::array<float, 3> origin = {std::strtof(rest[1].c_str(), nullptr), std::strtof(rest[2].c_str(), nullptr),
                                             std::strtof(rest[3].c_str(), nullptr)};
        const std::array<float, 3> angles = {std::strtof(rest[4].c_str(), nullptr), std::strtof(rest[5].c_str(), nullptr),
                                             std::strtof(rest[6].c_str(), nullptr)};
        const std::string out = rest[7];
        if (reference) {
            kit::RefView view;
            view.origin = {origin[0], origin[1], origin[2]};
            view.angles = {angles[0], angles[1], angles[2]};
            view.width = width;
            view.height = height;
            view.fov = fov;
            view.aspect = height * (1.0f / width) * (4.0 / 3.0);
            const kit::RefPicture pic = kit::ray_cast(kit::parse_bsp(map), view);
            kit::write_png(out, pic.texels, kit::sample_palette());
        } else {
            kit::HeadlessRenderer r(map, width, height, fov);
            kit::write_png(out, r.Render(origin, angles), r.palette());
        }
        std::printf("wrote %s (%dx%d)\n", out.c_str(), width, height);
    } catch (const SysError& e) {
        std::fprintf(stderr, "renderview: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "renderview: %s\n", e.what());
        return 1;
    }
    return 0;
}
