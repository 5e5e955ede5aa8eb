// Reading a machine profile (JSON) into a Machine. Every value is checked; the first problem
// stops the reading with a message that names the field by its path, e.g.
// "drivers[1].memory.video.free: 9000000 is more than the total (8388608)".
//
// Profiles start from the default machine's building blocks (templates.h): a driver or device
// that names only its kind gets the template's realistic capabilities, and each field given in
// the profile replaces or adjusts the template's value.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "machine/names.h"
#include "machine/templates.h"

namespace varnel::machine {

namespace {

using nlohmann::json;
using names::FlagGroup;

// Carries the message out of the nested readers; caught in LoadFromJson.
struct ProfileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw ProfileError(path.empty() ? what : path + ": " + what);
}

std::string Join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string Index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

const char* TypeName(const json& j) {
    switch (j.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "true or false";
    case json::value_t::null: return "null";
    default: return "a number";
    }
}

void ExpectObject(const json& j, const std::string& path) {
    if (!j.is_object()) Fail(path, std::string("expected an object, found ") + TypeName(j));
}
void ExpectArray(const json& j, const std::string& path) {
    if (!j.is_array()) Fail(path, std::string("expected an array, found ") + TypeName(j));
}

// Refuses keys the schema does not know: a misspelt field would otherwise be silently ignored.
void OnlyKeys(const json& j, const std::string& path, std::initializer_list<const char*> keys) {
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (!known) {
            std::string list;
            for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
            Fail(Join(path, it.key()), "unknown field (expected one of: " + list + ")");
        }
    }
}

// An unsigned 32-bit value: a number, or a string in decimal or 0x hexadecimal. With `size`, a
// string may end in KB, MB or GB (binary multiples).
uint32_t ReadU32(const json& j, const std::string& path, bool size = false) {
    if (j.is_number_unsigned()) {
        const uint64_t v = j.get<uint64_t>();
        if (v > UINT32_MAX) Fail(path, std::to_string(v) + " does not fit in 32 bits");
        return static_cast<uint32_t>(v);
    }
    if (j.is_number_integer()) Fail(path, "must not be negative");
    if (j.is_number_float()) Fail(path, "expected a whole number");
    if (!j.is_string()) Fail(path, std::string("expected a number, found ") + TypeName(j));
    std::string s = j.get<std::string>();
    uint64_t scale = 1;
    if (size && s.size() > 2) {
        const std::string unit = s.substr(s.size() - 2);
        if (unit == "KB") scale = 1024;
        else if (unit == "MB") scale = 1024 * 1024;
        else if (unit == "GB") scale = 1024ull * 1024 * 1024;
        if (scale != 1) s.resize(s.size() - 2);
    }
    const bool hex = s.size() > 2 && (s[0] == '0') && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    if (digits.empty() || digits.size() > 16) Fail(path, "\"" + j.get<std::string>() + "\" is not a number");
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else Fail(path, "\"" + j.get<std::string>() + "\" is not a number" + (size ? " (sizes may end in KB, MB or GB)" : ""));
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (v > UINT32_MAX) Fail(path, "\"" + j.get<std::string>() + "\" does not fit in 32 bits");
    }
    v *= scale;
    if (v > UINT32_MAX) Fail(path, "\"" + j.get<std::string>() + "\" does not fit in 32 bits");
    return static_cast<uint32_t>(v);
}

uint32_t ReadU32InRange(const json& j, const std::string& path, uint32_t lo, uint32_t hi) {
    const uint32_t v = ReadU32(j, path);
    if (v < lo || v > hi)
        Fail(path, std::to_string(v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

float ReadFloat(const json& j, const std::string& path) {
    if (!j.is_number()) Fail(path, std::string("expected a number, found ") + TypeName(j));
    const double v = j.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 3.0e38) Fail(path, "expected a finite number");
    return static_cast<float>(v);
}

std::string ReadString(const json& j, const std::string& path, size_t maxLength = 1024) {
    if (!j.is_string()) Fail(path, std::string("expected a string, found ") + TypeName(j));
    std::string s = j.get<std::string>();
    if (s.size() > maxLength) Fail(path, "longer than " + std::to_string(maxLength) + " characters");
    if (s.find('\0') != std::string::npos) Fail(path, "contains a zero character");
    return s;
}

uint32_t ReadFlagName(const json& j, const std::string& path, FlagGroup group) {
    if (!j.is_string()) return ReadU32(j, path);
    const std::string name = j.get<std::string>();
    if (auto v = names::FlagValue(group, name)) return *v;
    if (!name.empty() && (name[0] >= '0' && name[0] <= '9')) return ReadU32(j, path);
    const auto flags = names::Flags(group);
    std::string hint = flags.empty() ? "" : std::string(" (expected a name such as ") + flags[0].name + ")";
    Fail(path, "unknown flag \"" + name + "\"" + hint);
}

// A flag word: a number, one name, a list of names (the whole value), or {"add": [...],
// "remove": [...]} to adjust the template's value.
uint32_t ReadFlags(const json& j, const std::string& path, FlagGroup group, uint32_t current) {
    if (j.is_array()) {
        uint32_t v = 0;
        for (size_t i = 0; i < j.size(); ++i) v |= ReadFlagName(j[i], Index(path, i), group);
        return v;
    }
    if (j.is_object()) {
        OnlyKeys(j, path, {"add", "remove"});
        uint32_t v = current;
        if (j.contains("add")) {
            ExpectArray(j["add"], Join(path, "add"));
            for (size_t i = 0; i < j["add"].size(); ++i) v |= ReadFlagName(j["add"][i], Index(Join(path, "add"), i), group);
        }
        if (j.contains("remove")) {
            ExpectArray(j["remove"], Join(path, "remove"));
            for (size_t i = 0; i < j["remove"].size(); ++i)
                v &= ~ReadFlagName(j["remove"][i], Index(Join(path, "remove"), i), group);
        }
        return v;
    }
    return ReadFlagName(j, path, group);
}

// DDBD_ bits: flags as above, or a list of bit counts such as [16, 32].
uint32_t ReadBitDepths(const json& j, const std::string& path, uint32_t current) {
    if (j.is_array() && !j.empty() && j[0].is_number()) {
        uint32_t v = 0;
        for (size_t i = 0; i < j.size(); ++i) {
            const std::string p = Index(path, i);
            switch (ReadU32(j[i], p)) {
            case 1: v |= DDBD_1; break;
            case 2: v |= DDBD_2; break;
            case 4: v |= DDBD_4; break;
            case 8: v |= DDBD_8; break;
            case 16: v |= DDBD_16; break;
            case 24: v |= DDBD_24; break;
            case 32: v |= DDBD_32; break;
            default: Fail(p, "a bit depth must be 1, 2, 4, 8, 16, 24 or 32");
            }
        }
        return v;
    }
    return ReadFlags(j, path, FlagGroup::BitDepths, current);
}

GUID ReadGuid(const json& j, const std::string& path) {
    const std::string s = ReadString(j, path, 64);
    std::string hex;
    const size_t begin = (!s.empty() && s.front() == '{') ? 1 : 0;
    const size_t end = (!s.empty() && s.back() == '}') ? s.size() - 1 : s.size();
    static constexpr size_t kDashes[] = {8, 13, 18, 23};
    const std::string body = s.substr(begin, end > begin ? end - begin : 0);
    bool ok = body.size() == 36 && (begin == 0) == (end == s.size());
    for (size_t i = 0; ok && i < body.size(); ++i) {
        const bool dash = std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
        if (dash) ok = body[i] == '-';
        else if (std::isxdigit(static_cast<unsigned char>(body[i]))) hex += body[i];
        else ok = false;
    }
    if (!ok) Fail(path, "\"" + s + "\" is not a GUID (expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})");
    auto part = [&](size_t from, size_t n) { return static_cast<uint32_t>(std::stoul(hex.substr(from, n), nullptr, 16)); };
    GUID g{};
    g.Data1 = part(0, 8);
    g.Data2 = static_cast<uint16_t>(part(8, 4));
    g.Data3 = static_cast<uint16_t>(part(12, 4));
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(part(16 + 2 * i, 2));
    if (g == GUID{}) Fail(path, "the all-zero GUID belongs to the primary display driver, which has no \"guid\"");
    return g;
}

// -- Pixel formats --

DDPIXELFORMAT ReadPixelFormat(const json& j, const std::string& path, bool depth) {
    if (j.is_string()) {
        const std::string name = j.get<std::string>();
        auto pf = names::NamedPixelFormat(name);
        if (!pf) {
            std::string list;
            for (const char* n : names::PixelFormatNames()) list += std::string(list.empty() ? "" : ", ") + n;
            Fail(path, "unknown pixel format \"" + name + "\" (known: " + list + ")");
        }
        if (depth != ((pf->dwFlags & DDPF_ZBUFFER) != 0))
            Fail(path, "\"" + name + "\" is " + (depth ? "not a Z-buffer format" : "a Z-buffer format"));
        return *pf;
    }
    ExpectObject(j, path);
    OnlyKeys(j, path, {"flags", "fourCC", "bitCount", "masks"});
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(DDPIXELFORMAT);
    if (!j.contains("flags")) Fail(Join(path, "flags"), "missing (a list of DDPF_ names)");
    pf.dwFlags = ReadFlags(j["flags"], Join(path, "flags"), FlagGroup::PixelFormat, 0);
    if (j.contains("fourCC")) {
        const std::string code = ReadString(j["fourCC"], Join(path, "fourCC"), 4);
        if (code.size() != 4) Fail(Join(path, "fourCC"), "a FOURCC code has four characters");
        pf.dwFourCC = MAKEFOURCC(code[0], code[1], code[2], code[3]);
        if (!(pf.dwFlags & DDPF_FOURCC)) Fail(Join(path, "flags"), "a format with a fourCC needs DDPF_FOURCC");
    } else if (pf.dwFlags & DDPF_FOURCC) {
        Fail(Join(path, "fourCC"), "missing (DDPF_FOURCC is set)");
    }
    if (j.contains("bitCount")) pf.dwRGBBitCount = ReadU32InRange(j["bitCount"], Join(path, "bitCount"), 0, 32);
    if (j.contains("masks")) {
        const json& m = j["masks"];
        const std::string mp = Join(path, "masks");
        ExpectArray(m, mp);
        if (m.size() != 4) Fail(mp, "expected four masks (red, green, blue, alpha or their namesakes)");
        pf.dwRBitMask = ReadU32(m[0], Index(mp, 0));
        pf.dwGBitMask = ReadU32(m[1], Index(mp, 1));
        pf.dwBBitMask = ReadU32(m[2], Index(mp, 2));
        pf.dwRGBAlphaBitMask = ReadU32(m[3], Index(mp, 3));
    }
    if (depth != ((pf.dwFlags & DDPF_ZBUFFER) != 0))
        Fail(Join(path, "flags"), depth ? "a Z-buffer format needs DDPF_ZBUFFER" : "DDPF_ZBUFFER is for Z-buffer formats");
    if (depth && pf.dwZBufferBitDepth != 16 && pf.dwZBufferBitDepth != 24 && pf.dwZBufferBitDepth != 32)
        Fail(Join(path, "bitCount"), "a Z-buffer has 16, 24 or 32 bits");
    return pf;
}

std::vector<DDPIXELFORMAT> ReadPixelFormats(const json& j, const std::string& path, bool depth) {
    ExpectArray(j, path);
    std::vector<DDPIXELFORMAT> out;
    for (size_t i = 0; i < j.size(); ++i) out.push_back(ReadPixelFormat(j[i], Index(path, i), depth));
    return out;
}

// -- Devices --

DeviceKind ReadKind(const json& j, const std::string& path) {
    const std::string s = ReadString(j, path);
    if (s == "rgb") return DeviceKind::Rgb;
    if (s == "reference") return DeviceKind::Reference;
    if (s == "hal") return DeviceKind::Hal;
    if (s == "tnlhal") return DeviceKind::TnLHal;
    if (s == "null") return DeviceKind::Null;
    Fail(path, "unknown device kind \"" + s + "\" (expected rgb, reference, hal, tnlhal or null)");
}

constexpr std::initializer_list<const char*> kPrimKeys = {
    "miscCaps",     "rasterCaps",        "zCmpCaps",         "srcBlendCaps",       "destBlendCaps",
    "alphaCmpCaps", "shadeCaps",         "textureCaps",      "textureFilterCaps",  "textureBlendCaps",
    "textureAddressCaps", "stippleWidth", "stippleHeight"};

void ReadPrimCaps(const json& j, const std::string& path, D3DPRIMCAPS* c) {
    auto flags = [&](const char* key, FlagGroup g, DWORD* field) {
        if (j.contains(key)) *field = ReadFlags(j[key], Join(path, key), g, *field);
    };
    flags("miscCaps", FlagGroup::MiscCaps, &c->dwMiscCaps);
    flags("rasterCaps", FlagGroup::RasterCaps, &c->dwRasterCaps);
    flags("zCmpCaps", FlagGroup::CompareCaps, &c->dwZCmpCaps);
    flags("srcBlendCaps", FlagGroup::BlendCaps, &c->dwSrcBlendCaps);
    flags("destBlendCaps", FlagGroup::BlendCaps, &c->dwDestBlendCaps);
    flags("alphaCmpCaps", FlagGroup::CompareCaps, &c->dwAlphaCmpCaps);
    flags("shadeCaps", FlagGroup::ShadeCaps, &c->dwShadeCaps);
    flags("textureCaps", FlagGroup::TextureCaps, &c->dwTextureCaps);
    flags("textureFilterCaps", FlagGroup::FilterCaps, &c->dwTextureFilterCaps);
    flags("textureBlendCaps", FlagGroup::TextureBlendCaps, &c->dwTextureBlendCaps);
    flags("textureAddressCaps", FlagGroup::AddressCaps, &c->dwTextureAddressCaps);
    if (j.contains("stippleWidth")) c->dwStippleWidth = ReadU32InRange(j["stippleWidth"], Join(path, "stippleWidth"), 0, 32);
    if (j.contains("stippleHeight")) c->dwStippleHeight = ReadU32InRange(j["stippleHeight"], Join(path, "stippleHeight"), 0, 32);
}

void ReadDeviceCaps(const json& j, const std::string& path, D3DDEVICEDESC7* c) {
    ExpectObject(j, path);
    std::vector<const char*> keys = {"devCaps", "renderDepths", "zbufferDepths", "minTextureWidth",
                                     "minTextureHeight", "maxTextureWidth", "maxTextureHeight", "maxTextureRepeat",
                                     "maxTextureAspectRatio", "maxAnisotropy", "guardBand", "extentsAdjust",
                                     "stencilCaps", "fvfCaps", "textureOpCaps", "maxTextureBlendStages",
                                     "maxSimultaneousTextures", "maxActiveLights", "maxVertexW", "maxUserClipPlanes",
                                     "maxVertexBlendMatrices", "vertexProcessingCaps", "triangle", "line"};
    keys.insert(keys.end(), kPrimKeys.begin(), kPrimKeys.end());
    for (auto it = j.begin(); it != j.end(); ++it)
        if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }) == keys.end())
            Fail(Join(path, it.key()), "unknown field of a device's caps (see platform/machine/README.md)");

    if (j.contains("devCaps")) c->dwDevCaps = ReadFlags(j["devCaps"], Join(path, "devCaps"), FlagGroup::DevCaps, c->dwDevCaps);
    if (j.contains("renderDepths"))
        c->dwDeviceRenderBitDepth = ReadBitDepths(j["renderDepths"], Join(path, "renderDepths"), c->dwDeviceRenderBitDepth);
    if (j.contains("zbufferDepths"))
        c->dwDeviceZBufferBitDepth = ReadBitDepths(j["zbufferDepths"], Join(path, "zbufferDepths"), c->dwDeviceZBufferBitDepth);
    auto u32 = [&](const char* key, DWORD* field, uint32_t lo, uint32_t hi) {
        if (j.contains(key)) *field = ReadU32InRange(j[key], Join(path, key), lo, hi);
    };
    u32("minTextureWidth", &c->dwMinTextureWidth, 1, 65536);
    u32("minTextureHeight", &c->dwMinTextureHeight, 1, 65536);
    u32("maxTextureWidth", &c->dwMaxTextureWidth, 1, 65536);
    u32("maxTextureHeight", &c->dwMaxTextureHeight, 1, 65536);
    u32("maxTextureRepeat", &c->dwMaxTextureRepeat, 0, UINT32_MAX);
    u32("maxTextureAspectRatio", &c->dwMaxTextureAspectRatio, 0, UINT32_MAX);
    u32("maxAnisotropy", &c->dwMaxAnisotropy, 0, 16);
    u32("maxActiveLights", &c->dwMaxActiveLights, 0, UINT32_MAX);
    if (c->dwMinTextureWidth > c->dwMaxTextureWidth)
        Fail(Join(path, "minTextureWidth"), "is larger than maxTextureWidth");
    if (c->dwMinTextureHeight > c->dwMaxTextureHeight)
        Fail(Join(path, "minTextureHeight"), "is larger than maxTextureHeight");
    if (j.contains("guardBand")) {
        const json& g = j["guardBand"];
        const std::string gp = Join(path, "guardBand");
        ExpectArray(g, gp);
        if (g.size() != 4) Fail(gp, "expected [left, top, right, bottom]");
        c->dvGuardBandLeft = ReadFloat(g[0], Index(gp, 0));
        c->dvGuardBandTop = ReadFloat(g[1], Index(gp, 1));
        c->dvGuardBandRight = ReadFloat(g[2], Index(gp, 2));
        c->dvGuardBandBottom = ReadFloat(g[3], Index(gp, 3));
    }
    if (j.contains("extentsAdjust")) c->dvExtentsAdjust = ReadFloat(j["extentsAdjust"], Join(path, "extentsAdjust"));
    if (j.contains("maxVertexW")) c->dvMaxVertexW = ReadFloat(j["maxVertexW"], Join(path, "maxVertexW"));
    if (j.contains("stencilCaps"))
        c->dwStencilCaps = ReadFlags(j["stencilCaps"], Join(path, "stencilCaps"), FlagGroup::StencilCaps, c->dwStencilCaps);
    if (j.contains("fvfCaps")) c->dwFVFCaps = ReadU32(j["fvfCaps"], Join(path, "fvfCaps"));
    if (j.contains("vertexProcessingCaps"))
        c->dwVertexProcessingCaps = ReadFlags(j["vertexProcessingCaps"], Join(path, "vertexProcessingCaps"),
                                              FlagGroup::VertexProcessingCaps, c->dwVertexProcessingCaps);
    if (j.contains("textureOpCaps"))
        c->dwTextureOpCaps = ReadFlags(j["textureOpCaps"], Join(path, "textureOpCaps"), FlagGroup::TextureOpCaps, c->dwTextureOpCaps);
    auto u16 = [&](const char* key, WORD* field, uint32_t lo, uint32_t hi) {
        if (j.contains(key)) *field = static_cast<WORD>(ReadU32InRange(j[key], Join(path, key), lo, hi));
    };
    u16("maxTextureBlendStages", &c->wMaxTextureBlendStages, 1, 8);
    u16("maxSimultaneousTextures", &c->wMaxSimultaneousTextures, 1, 8);
    u16("maxUserClipPlanes", &c->wMaxUserClipPlanes, 0, 32);
    u16("maxVertexBlendMatrices", &c->wMaxVertexBlendMatrices, 0, 4);
    if (c->wMaxSimultaneousTextures > c->wMaxTextureBlendStages)
        Fail(Join(path, "maxSimultaneousTextures"), "is larger than maxTextureBlendStages");

    // Primitive caps at this level apply to lines and triangles; "triangle" and "line" refine one.
    ReadPrimCaps(j, path, &c->dpcTriCaps);
    ReadPrimCaps(j, path, &c->dpcLineCaps);
    for (auto [key, caps] : {std::pair{"triangle", &c->dpcTriCaps}, std::pair{"line", &c->dpcLineCaps}}) {
        if (!j.contains(key)) continue;
        ExpectObject(j[key], Join(path, key));
        OnlyKeys(j[key], Join(path, key), kPrimKeys);
        ReadPrimCaps(j[key], Join(path, key), caps);
    }
}

Device ReadDevice(const json& j, const std::string& path) {
    if (j.is_string()) return DeviceTemplate(ReadKind(j, path));
    ExpectObject(j, path);
    OnlyKeys(j, path, {"kind", "name", "description", "caps", "zbufferFormats", "textureFormats"});
    if (!j.contains("kind")) Fail(Join(path, "kind"), "missing (rgb, reference, hal, tnlhal or null)");
    Device d = DeviceTemplate(ReadKind(j["kind"], Join(path, "kind")));
    if (j.contains("name")) d.name = ReadString(j["name"], Join(path, "name"), 255);
    if (j.contains("description")) d.description = ReadString(j["description"], Join(path, "description"), 255);
    if (j.contains("caps")) ReadDeviceCaps(j["caps"], Join(path, "caps"), &d.desc);
    if (j.contains("zbufferFormats")) d.zBufferFormats = ReadPixelFormats(j["zbufferFormats"], Join(path, "zbufferFormats"), true);
    if (j.contains("textureFormats"))
        d.textureFormats = ReadPixelFormats(j["textureFormats"], Join(path, "textureFormats"), false);
    return d;
}

// -- Drivers --

DisplayMode ReadMode(const json& j, const std::string& path, uint32_t refreshHz) {
    DisplayMode m{0, 0, 0, refreshHz};
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        unsigned w = 0, h = 0, b = 0, r = refreshHz;
        int used = 0;
        const bool withRate = std::sscanf(s.c_str(), "%ux%ux%u@%u%n", &w, &h, &b, &r, &used) == 4 &&
                              used == static_cast<int>(s.size());
        if (!withRate && !(std::sscanf(s.c_str(), "%ux%ux%u%n", &w, &h, &b, &used) == 3 &&
                           used == static_cast<int>(s.size())))
            Fail(path, "\"" + s + "\" is not a mode (expected WIDTHxHEIGHTxBPP or WIDTHxHEIGHTxBPP@HZ)");
        m = {w, h, b, r};
    } else {
        ExpectObject(j, path);
        OnlyKeys(j, path, {"width", "height", "bpp", "refresh"});
        for (const char* k : {"width", "height", "bpp"})
            if (!j.contains(k)) Fail(Join(path, k), "missing");
        m.width = ReadU32(j["width"], Join(path, "width"));
        m.height = ReadU32(j["height"], Join(path, "height"));
        m.bpp = ReadU32(j["bpp"], Join(path, "bpp"));
        if (j.contains("refresh")) m.refreshHz = ReadU32(j["refresh"], Join(path, "refresh"));
    }
    if (m.width < 1 || m.width > 8192 || m.height < 1 || m.height > 8192)
        Fail(path, "a mode is 1 to 8192 pixels wide and high");
    if (m.bpp != 8 && m.bpp != 16 && m.bpp != 24 && m.bpp != 32) Fail(path, "bits per pixel must be 8, 16, 24 or 32");
    if (m.refreshHz > 1000) Fail(path, "refresh rate above 1000 Hz");
    return m;
}

MemoryPool ReadPool(const json& j, const std::string& path, uint32_t reserved) {
    ExpectObject(j, path);
    OnlyKeys(j, path, {"total", "free"});
    if (!j.contains("total")) Fail(Join(path, "total"), "missing (bytes, or a size such as \"64MB\")");
    MemoryPool p;
    p.total = ReadU32(j["total"], Join(path, "total"), true);
    const uint32_t available = p.total > reserved ? p.total - reserved : 0;
    p.free = j.contains("free") ? ReadU32(j["free"], Join(path, "free"), true) : available;
    if (p.free > available) {
        if (reserved)
            Fail(Join(path, "free"), std::to_string(p.free) + " is more than the total less the desktop's surface (" +
                                         std::to_string(available) + ")");
        Fail(Join(path, "free"), std::to_string(p.free) + " is more than the total (" + std::to_string(p.total) + ")");
    }
    return p;
}

void ReadDriverCaps(const json& j, const std::string& path, DDCAPS* c) {
    ExpectObject(j, path);
    OnlyKeys(j, path, {"caps", "caps2", "paletteCaps", "surfaceCaps", "zbufferDepths", "colorKeyCaps", "fxCaps"});
    if (j.contains("caps")) c->dwCaps = ReadFlags(j["caps"], Join(path, "caps"), FlagGroup::DDCaps, c->dwCaps);
    if (j.contains("caps2")) c->dwCaps2 = ReadFlags(j["caps2"], Join(path, "caps2"), FlagGroup::DDCaps2, c->dwCaps2);
    if (j.contains("paletteCaps"))
        c->dwPalCaps = ReadFlags(j["paletteCaps"], Join(path, "paletteCaps"), FlagGroup::PaletteCaps, c->dwPalCaps);
    if (j.contains("surfaceCaps"))
        c->ddsCaps.dwCaps = ReadFlags(j["surfaceCaps"], Join(path, "surfaceCaps"), FlagGroup::SurfaceCaps, c->ddsCaps.dwCaps);
    if (j.contains("zbufferDepths"))
        c->dwZBufferBitDepths = ReadBitDepths(j["zbufferDepths"], Join(path, "zbufferDepths"), c->dwZBufferBitDepths);
    if (j.contains("colorKeyCaps")) c->dwCKeyCaps = ReadU32(j["colorKeyCaps"], Join(path, "colorKeyCaps"));
    if (j.contains("fxCaps")) c->dwFXCaps = ReadU32(j["fxCaps"], Join(path, "fxCaps"));
}

Driver ReadDriver(const json& j, const std::string& path, bool first, const Desktop& desktop) {
    ExpectObject(j, path);
    OnlyKeys(j, path, {"guid", "type", "description", "name", "rgb16", "hardwareCaps", "emulationCaps", "memory",
                       "modes", "devices"});
    const bool hasGuid = j.contains("guid") && !j["guid"].is_null();
    if (first && hasGuid)
        Fail(Join(path, "guid"), "the first driver is the primary display driver, which is enumerated without a GUID");
    if (!first && !hasGuid) Fail(Join(path, "guid"), "missing: every driver after the first has a GUID");

    Driver d = first ? DisplayDriverTemplate(desktop) : CardDriverTemplate();
    if (hasGuid) d.guid = ReadGuid(j["guid"], Join(path, "guid"));
    if (j.contains("type")) {
        const std::string p = Join(path, "type");
        const std::string t = ReadString(j["type"], p);
        if (first && t != "primary") Fail(p, "the first driver's type is \"primary\"");
        if (!first && t == "secondaryDisplay") d.secondaryDisplay = true;
        else if (!first && t != "nonDisplay") Fail(p, "\"" + t + "\": expected \"secondaryDisplay\" or \"nonDisplay\"");
    }
    if (j.contains("description")) d.description = ReadString(j["description"], Join(path, "description"), 255);
    if (j.contains("name")) d.name = ReadString(j["name"], Join(path, "name"), 255);
    if (j.contains("rgb16")) {
        const std::string p = Join(path, "rgb16");
        const std::string s = ReadString(j["rgb16"], p);
        if (s == "R5G6B5") d.rgb16 = Rgb16::R5G6B5;
        else if (s == "X1R5G5B5") d.rgb16 = Rgb16::X1R5G5B5;
        else Fail(p, "\"" + s + "\": expected \"R5G6B5\" or \"X1R5G5B5\"");
    }
    if (j.contains("hardwareCaps")) ReadDriverCaps(j["hardwareCaps"], Join(path, "hardwareCaps"), &d.halCaps);
    if (j.contains("emulationCaps")) ReadDriverCaps(j["emulationCaps"], Join(path, "emulationCaps"), &d.helCaps);
    if (j.contains("memory")) {
        const json& m = j["memory"];
        const std::string mp = Join(path, "memory");
        ExpectObject(m, mp);
        OnlyKeys(m, mp, {"video", "zbuffer", "agp"});
        if (m.contains("video")) d.video = ReadPool(m["video"], Join(mp, "video"), first ? DesktopSurfaceBytes(desktop) : 0);
        if (m.contains("zbuffer")) {
            if (m["zbuffer"].is_null()) d.zbuffer.reset();
            else d.zbuffer = ReadPool(m["zbuffer"], Join(mp, "zbuffer"), 0);
        }
        if (m.contains("agp")) d.agp = ReadPool(m["agp"], Join(mp, "agp"), 0);
    }
    if (first && d.video.total < DesktopSurfaceBytes(desktop))
        Fail(Join(path, "memory.video.total"), "too small for the desktop's own surface (" +
                                                   std::to_string(DesktopSurfaceBytes(desktop)) + " bytes)");
    if (j.contains("modes")) {
        const std::string mp = Join(path, "modes");
        ExpectArray(j["modes"], mp);
        d.modes.clear();
        for (size_t i = 0; i < j["modes"].size(); ++i) {
            const DisplayMode m = ReadMode(j["modes"][i], Index(mp, i), desktop.refreshHz);
            for (const DisplayMode& o : d.modes)
                if (o.width == m.width && o.height == m.height && o.bpp == m.bpp && o.refreshHz == m.refreshHz)
                    Fail(Index(mp, i), "listed twice");
            d.modes.push_back(m);
        }
        if (d.modes.empty()) Fail(mp, "a driver needs at least one display mode");
    }
    if (j.contains("devices")) {
        const std::string dp = Join(path, "devices");
        ExpectArray(j["devices"], dp);
        d.devices.clear();
        for (size_t i = 0; i < j["devices"].size(); ++i) d.devices.push_back(ReadDevice(j["devices"][i], Index(dp, i)));
    }
    return d;
}

// -- The whole profile --

Desktop ReadDesktop(const json& j, const std::string& path) {
    ExpectObject(j, path);
    OnlyKeys(j, path, {"width", "height", "bpp", "refresh"});
    Desktop d;
    for (const char* k : {"width", "height", "bpp"})
        if (!j.contains(k)) Fail(Join(path, k), "missing");
    d.width = ReadU32InRange(j["width"], Join(path, "width"), 320, 8192);
    d.height = ReadU32InRange(j["height"], Join(path, "height"), 200, 8192);
    d.bpp = ReadU32(j["bpp"], Join(path, "bpp"));
    if (d.bpp != 8 && d.bpp != 16 && d.bpp != 24 && d.bpp != 32) Fail(Join(path, "bpp"), "must be 8, 16, 24 or 32");
    if (j.contains("refresh")) d.refreshHz = ReadU32InRange(j["refresh"], Join(path, "refresh"), 1, 1000);
    return d;
}

WindowsVersion ReadVersion(const json& j, const std::string& path) {
    ExpectObject(j, path);
    OnlyKeys(j, path, {"major", "minor", "build", "platformId", "servicePack"});
    WindowsVersion v;
    if (j.contains("major")) v.major = ReadU32(j["major"], Join(path, "major"));
    if (j.contains("minor")) v.minor = ReadU32(j["minor"], Join(path, "minor"));
    if (j.contains("build")) v.build = ReadU32(j["build"], Join(path, "build"));
    if (j.contains("platformId")) v.platformId = ReadU32InRange(j["platformId"], Join(path, "platformId"), 0, 2);
    if (j.contains("servicePack")) v.servicePack = ReadString(j["servicePack"], Join(path, "servicePack"), 127);
    return v;
}

void ReadRegistry(const json& j, const std::string& path, Machine* m) {
    ExpectObject(j, path);
    static constexpr const char* kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                             "HKEY_USERS", "HKEY_CURRENT_CONFIG"};
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string kp = path + "[\"" + it.key() + "\"]";
        const std::string root = it.key().substr(0, it.key().find('\\'));
        if (std::find_if(std::begin(kRoots), std::end(kRoots), [&](const char* r) { return root == r; }) ==
            std::end(kRoots))
            Fail(kp, "a key begins with its root, e.g. HKEY_LOCAL_MACHINE\\\\Software\\\\...");
        ExpectObject(it.value(), kp);
        auto& values = m->registry[it.key()];
        for (auto v = it.value().begin(); v != it.value().end(); ++v)
            values[v.key()] = ReadString(v.value(), kp + "[\"" + v.key() + "\"]", 4096);
    }
}

Faults ReadFaults(const json& j, const std::string& path) {
    ExpectObject(j, path);
    OnlyKeys(j, path, {"failSurfaceCreation", "failOutOfVideoMemory", "failDeviceCreation", "failDirectDrawCreation",
                       "failCooperativeLevel", "failDisplayMode", "failVertexBufferCreation", "loseSurfacesAtFrames"});
    Faults f;
    auto count = [&](const char* key, uint32_t* field) {
        if (j.contains(key)) *field = ReadU32(j[key], Join(path, key));
    };
    count("failSurfaceCreation", &f.failSurfaceCreation);
    count("failOutOfVideoMemory", &f.failOutOfVideoMemory);
    count("failDeviceCreation", &f.failDeviceCreation);
    count("failDirectDrawCreation", &f.failDirectDrawCreation);
    count("failCooperativeLevel", &f.failCooperativeLevel);
    count("failDisplayMode", &f.failDisplayMode);
    count("failVertexBufferCreation", &f.failVertexBufferCreation);
    if (j.contains("loseSurfacesAtFrames")) {
        const std::string p = Join(path, "loseSurfacesAtFrames");
        ExpectArray(j["loseSurfacesAtFrames"], p);
        for (size_t i = 0; i < j["loseSurfacesAtFrames"].size(); ++i)
            f.loseSurfacesAtFrames.push_back(ReadU32InRange(j["loseSurfacesAtFrames"][i], Index(p, i), 1, UINT32_MAX));
    }
    return f;
}

Machine ReadMachine(const json& j, const Desktop& fallback) {
    ExpectObject(j, "");
    OnlyKeys(j, "", {"name", "desktop", "windows", "registry", "drivers", "faults"});
    Machine m;
    m.name = j.contains("name") ? ReadString(j["name"], "name", 255) : "profile";
    m.desktop = j.contains("desktop") ? ReadDesktop(j["desktop"], "desktop") : NormaliseDesktop(fallback);
    if (j.contains("windows")) m.version = ReadVersion(j["windows"], "windows");
    if (j.contains("registry")) ReadRegistry(j["registry"], "registry", &m);
    if (j.contains("drivers")) {
        ExpectArray(j["drivers"], "drivers");
        if (j["drivers"].empty()) Fail("drivers", "at least the primary display driver is needed");
        std::set<std::string> guids;
        for (size_t i = 0; i < j["drivers"].size(); ++i) {
            m.drivers.push_back(ReadDriver(j["drivers"][i], Index("drivers", i), i == 0, m.desktop));
            const GUID& g = m.drivers.back().guid;
            char text[40];
            std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                          g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
            if (i > 0 && !guids.insert(text).second) Fail(Index("drivers", i) + ".guid", "the same GUID as an earlier driver");
        }
    } else {
        m.drivers.push_back(DisplayDriverTemplate(m.desktop));
    }
    if (j.contains("faults")) m.faults = ReadFaults(j["faults"], "faults");
    return m;
}

}  // namespace

bool LoadFromJson(const std::string& jsonText, const Desktop& desktop, Machine* out, std::string* error) {
    json j;
    try {
        j = json::parse(jsonText, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers beyond what a double holds.
        if (error) *error = std::string("not valid JSON: ") + e.what();
        return false;
    }
    try {
        Machine m = ReadMachine(j, desktop);
        if (out) *out = std::move(m);
        return true;
    } catch (const ProfileError& e) {
        if (error) *error = e.what();
    } catch (const std::exception& e) {
        if (error) *error = std::string("cannot read the profile: ") + e.what();
    }
    return false;
}

bool LoadFromJson(const std::string& jsonText, Machine* out, std::string* error) {
    return LoadFromJson(jsonText, Desktop{}, out, error);
}

}  // namespace varnel::machine
