// The sampling-friendly copies of textures: every level decoded once to ARGB8888 (palettes,
// DXT, YUV, luminance, bump and 16-bit formats alike), with colour-keyed texels made
// transparent black when keying is on. Copies are keyed by the texture's identity and
// refreshed when its version changes, so a frame that draws the same textures converts nothing.
#include <algorithm>
#include <cstring>

#include "raster/fast/fast.h"

namespace varnel::raster::fast {

namespace {

constexpr uint64_t kUnusedScenes = 120;  // copies unused this long are dropped

bool IsPow2(uint32_t v) { return v && !(v & (v - 1)); }

uint32_t RawTexel(const TextureLevel& l, pixel::Format f, uint32_t x, uint32_t y) {
    const auto* row = static_cast<const uint8_t*>(l.bits) + l.pitch * static_cast<ptrdiff_t>(y);
    if (f == pixel::Format::P4) return (row[x / 2] >> ((x & 1) * 4)) & 15u;
    const uint32_t bpp = pixel::BytesPerPixel(f);
    uint32_t v = 0;
    std::memcpy(&v, row + x * bpp, bpp);
    return v;
}

bool Keyable(pixel::Format f) {
    const pixel::Kind k = pixel::Info(f).kind;
    return k != pixel::Kind::Compressed && k != pixel::Kind::Yuv;
}

void Fill(CachedTexture* c, const Texture& t, bool colorKey) {
    c->id = t.id;
    c->version = t.version;
    c->hasColorKey = t.hasColorKey;
    c->keyed = colorKey && t.hasColorKey && Keyable(t.format);
    c->faceCount = t.faceCount == static_cast<uint32_t>(kMaxFaces) ? kMaxFaces : 1;
    // Levels that exist, in order, as the reference rasterizer counts them (on face 0; a cube's
    // faces have the same sizes).
    int count = 1;
    while (count < static_cast<int>(std::min<uint32_t>(t.levelCount, kMaxLevels)) && t.levels[0][count].bits &&
           t.levels[0][count].width && t.levels[0][count].height) {
        ++count;
    }
    size_t total = 0;
    for (int f = 0; f < c->faceCount; ++f) {
        for (int i = 0; i < count; ++i) total += size_t{t.levels[0][i].width} * t.levels[0][i].height;
    }
    c->storage.resize(total);
    c->levelCount = count;
    size_t offset = 0;
    for (int f = 0; f < c->faceCount; ++f) {
        for (int i = 0; i < count; ++i) {
            // A face missing a level (or with another size) samples as opaque white rather than
            // reading memory it does not have.
            const TextureLevel& top = t.levels[0][i];
            const TextureLevel& l = t.levels[f][i];
            uint32_t* out = c->storage.data() + offset;
            const size_t texels = size_t{top.width} * top.height;
            if (l.bits && l.width == top.width && l.height == top.height) {
                pixel::DecodeImage(t.format, l.bits, l.pitch, l.width, l.height, out, l.width, t.palette);
                if (c->keyed) {
                    for (uint32_t y = 0; y < l.height; ++y) {
                        for (uint32_t x = 0; x < l.width; ++x) {
                            const uint32_t raw = RawTexel(l, t.format, x, y);
                            if (raw >= t.colorKeyLow && raw <= t.colorKeyHigh) out[size_t{y} * l.width + x] = 0;
                        }
                    }
                }
            } else {
                std::fill(out, out + texels, 0xFFFFFFFFu);
            }
            CachedLevel& cl = c->levels[f][i];
            cl.texels = out;
            cl.width = top.width;
            cl.height = top.height;
            cl.pow2 = IsPow2(top.width) && IsPow2(top.height);
            cl.maskU = cl.pow2 ? top.width - 1 : 0;
            cl.maskV = cl.pow2 ? top.height - 1 : 0;
            cl.shiftU = 0;
            while (cl.pow2 && (1u << cl.shiftU) < top.width) ++cl.shiftU;
            offset += texels;
        }
    }
}

}  // namespace

const CachedTexture* TextureCache::Get(const Texture& t, bool colorKey, uint64_t scene, bool* refreshNeedsFlush) {
    *refreshNeedsFlush = false;
    std::unique_ptr<CachedTexture>& slot = entries_[t.id];
    const bool keyed = colorKey && t.hasColorKey && Keyable(t.format);
    if (slot && slot->version == t.version && slot->keyed == keyed) {
        slot->lastUse = scene;
        return slot.get();
    }
    if (slot && slot->lastUse == scene) {
        // Recorded draws of this scene still read the old copy: the caller renders them first.
        *refreshNeedsFlush = true;
        return nullptr;
    }
    if (!slot) slot = std::make_unique<CachedTexture>();
    Fill(slot.get(), t, colorKey);
    slot->lastUse = scene;
    return slot.get();
}

void TextureCache::Trim(uint64_t scene) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second->lastUse + kUnusedScenes < scene) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace varnel::raster::fast
