// Tiled images: pictures of any size shown as screen-space sprites, although textures must be
// powers of two.
//
// What it does: cuts a picture into 256 x 256 tiles with one texture each, keeps the result in
// a table keyed by the picture's name (its last path component without the extension, compared
// without regard to case) so that every effect instance showing the same picture shares it, and
// draws a picture in the virtual 640 x 480 screen at a position, with one of five blend modes,
// a colour factor and a zoom about its centre.
//
// What it does not do: release single entries (one can be loaded again in place). Entries are only
// added between Init and Shutdown; Shutdown releases every tile texture. Pictures with alpha become
// A8R8G8B8 tiles (A4R4G4B4 where the device lacks that format), pictures without it R5G6B5 tiles.
//
// Ownership: the table owns its entries and their tile textures (resource manager ids); callers
// hold entry ids (-1 means none). Single instance, drawing thread only; Init after the resource
// manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/resource_manager.h"

namespace qvn {
class Image;
}

namespace qvn::gfx {

inline constexpr uint32_t kTileSize = 256;

// Blend modes shared with the image and video-stream effects.
enum TiledBlend : int {
    kBlendNormal = 0,
    kBlendAdditive = 1,
    kBlendSubtractive = 2,
    kBlendMultiply = 3,
    kBlendInvert = 4,
};

// The mode a script's BLEND word names (ADDITIVE, SUBSTRACTIVE, MULTIPLY, INVERT); any other
// word, or none, is normal blending.
inline TiledBlend BlendNamed(std::string_view word) {
    return word == "ADDITIVE"       ? kBlendAdditive
           : word == "SUBSTRACTIVE" ? kBlendSubtractive
           : word == "MULTIPLY"     ? kBlendMultiply
           : word == "INVERT"       ? kBlendInvert
                                    : kBlendNormal;
}

// Sets the device's blend render states for one of the modes. An opaque source (no alpha, no
// fade) skips blending where the mode allows; unknown modes keep whatever blending is set.
void SetBlendStates(int blend, bool opaque);

struct TiledImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tiles_across = 0;
    uint32_t tiles_down = 0;
    bool has_alpha = false;
    std::vector<ResourceId> tiles;  // row-major: column c, row r at c + r * tiles_across
    std::string name;               // the cache key
};

int InitTiledImages();
void ShutdownTiledImages();

// The id of the entry for `path`, loading the picture (or taking `picture` when given) only when
// no entry has the same key yet; -1 when the picture cannot be loaded or a tile texture cannot be
// created (nothing is kept then).
int LoadTiledImage(std::string_view path, const Image* picture = nullptr);
// Loads the picture at `path` again into the entry with its key, keeping the entry's id, so
// every instance sharing it shows the new picture (a file changed on disk). 0, also when no
// entry has the key; -1 when the picture cannot be loaded or its tiles cannot be created: the
// entry then keeps the picture it had.
int ReloadTiledImage(std::string_view path);
// The entry, or null for -1 or a free slot.
const TiledImage* GetTiledImage(int id);
int TiledImageCount();

// Draws the picture with its top-left corner at (x, y) of the virtual screen (before the zoom,
// which scales about the picture's centre). `colour` is the texture factor: its alpha fades,
// and for the subtractive and invert blends its colour tints.
void DrawTiledImage(int id, float x, float y, int blend, uint32_t colour, float zoom);

// Sees every DrawTiledImage call before it draws (tests). Returns the previous observer.
struct TiledImageDraw {
    int id;
    float x, y;
    int blend;
    uint32_t colour;
    float zoom;
};
using TiledImageDrawObserver = std::function<void(const TiledImageDraw&)>;
TiledImageDrawObserver SetTiledImageDrawObserver(TiledImageDrawObserver observer);

}  // namespace qvn::gfx
