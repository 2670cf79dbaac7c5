// Tiled images.
//
// Sections: table · loading · drawing.
#include "gfx/tiled_images.h"

#include <algorithm>
#include <cstring>

#include "app/diagnostics.h"
#include "app/pool_list.h"
#include "app/text.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"

namespace qvn::gfx {
namespace {

// ---- Table -----------------------------------------------------------------------------------

struct Manager {
    // Entries hold their textures as resource ids that must be released explicitly; dropping an
    // entry alone does not free them.
    PoolList<TiledImage> table{1};
    // Probed once per start-up: whether tiles with alpha can be A8R8G8B8.
    uint32_t alpha_format = FMT_UNKNOWN;
    TiledImageDrawObserver observer;
};

Manager& M() {
    static Manager manager;
    return manager;
}

void ReleaseTiles(TiledImage& entry) {
    for (ResourceId tile : entry.tiles)
        if (tile != kNoResource) resources::ReleaseResource(tile);
    entry.tiles.clear();
}

// The text after the last separator, up to its last '.'.
std::string KeyOf(std::string_view path) {
    // Folder and extension do not count: "a/Title.v2.png" and "b/Title.v2.bmp" both give
    // "Title.v2" and so share one entry. The dot is searched only after the folder is cut off, so
    // a dot in a folder name is never taken for the extension's.
    const size_t separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

int FindByKey(const std::string& key) {
    const PoolList<TiledImage>& table = M().table;
    for (int id = table.Head(); id != PoolList<TiledImage>::kNone; id = table.Next(id))
        if (EqualsIgnoreCaseAscii(table.Get(id)->name, key)) return id;
    return -1;
}

// The device's answer to "can a texture be A8R8G8B8?", asked by creating one.
uint32_t AlphaTileFormat() {
    Manager& m = M();
    if (m.alpha_format != FMT_UNKNOWN) return m.alpha_format;
    // The fallback is stored before the probe, so without a device, or if the creation fails,
    // A4R4G4B4 stays the answer until ShutdownTiledImages resets it.
    m.alpha_format = FMT_A4R4G4B4;
    if (Device* device = display::GetDevice()) {
        Texture* probe = nullptr;
        if (device->CreateTexture(1, 1, 1, 0, FMT_A8R8G8B8, POOL_MANAGED, &probe) == kOk) {
            m.alpha_format = FMT_A8R8G8B8;
            probe->Release();
        }
    }
    return m.alpha_format;
}

// ---- Loading ---------------------------------------------------------------------------------

// Fills `tile` with the 256 x 256 piece of `picture` at (left, top). Where the picture ends
// inside the tile, its last column and row are repeated to the tile's edge: linear filtering
// at the edge of the drawn range then blends with the picture's own border instead of black,
// so zoomed pictures and targets other than 640 x 480 show no seams.
void CutTile(const Image& picture, uint32_t left, uint32_t top, Image& tile) {
    std::memset(tile.pixels, 0, static_cast<size_t>(tile.pitch) * tile.height);
    // A full tile is asked for even where less of the picture is left, so this relies on Blit
    // clipping to the source.
    tile.Blit(picture, static_cast<int>(left), static_cast<int>(top), kTileSize, kTileSize, 0, 0);
    // `left` and `top` must lie inside the picture, or these unsigned differences wrap. A 640 x
    // 480 picture has 128 columns left at 512 and 224 rows left at 256, so columns 128 to 255 of
    // that tile repeat column 127.
    const uint32_t used_width = std::min(kTileSize, picture.width - left);
    const uint32_t used_height = std::min(kTileSize, picture.height - top);
    const uint32_t bytes = tile.format.bitsPerPixel / 8;
    for (uint32_t y = 0; y < used_height; ++y) {
        const uint8_t* last = tile.PixelAddress(used_width - 1, y);
        for (uint32_t x = used_width; x < kTileSize; ++x)
            std::memcpy(tile.PixelAddress(x, y), last, bytes);
    }
    // The columns were extended first, so the row copied here already reaches the right edge and
    // the corner is filled as well.
    for (uint32_t y = used_height; y < kTileSize; ++y)
        std::memcpy(tile.PixelAddress(0, y), tile.PixelAddress(0, used_height - 1),
                    static_cast<size_t>(bytes) * kTileSize);
}

// Fills in everything but the name. The tile counts round up: 640 x 480 gives 895 / 256 = 3 across
// and 735 / 256 = 2 down, so six textures. If one cannot be created, those made so far are
// released and the caller has none to clean up.
int BuildEntry(const Image& picture, TiledImage& entry) {
    entry.width = picture.width;
    entry.height = picture.height;
    entry.tiles_across = (picture.width + kTileSize - 1) / kTileSize;
    entry.tiles_down = (picture.height + kTileSize - 1) / kTileSize;
    entry.has_alpha = picture.format.alphaLoss != 8;

    const PixelFormat format = entry.has_alpha ? FormatARGB32 : FormatXRGB32;
    // The working copy and the tile share one format, so CutTile can repeat pixels by copying
    // their bytes.
    Image working, tile;
    if (working.Create({picture.width, picture.height, 0, format}) != 0 ||
        working.CopyFrom(picture) != 0)
        return -1;
    if (tile.Create({kTileSize, kTileSize, 0, format}) != 0) return -1;
    const uint32_t texture_format =
        entry.has_alpha ? AlphaTileFormat() : static_cast<uint32_t>(FMT_R5G6B5);

    entry.tiles.reserve(static_cast<size_t>(entry.tiles_across) * entry.tiles_down);
    for (uint32_t row = 0; row < entry.tiles_down; ++row) {
        for (uint32_t column = 0; column < entry.tiles_across; ++column) {
            // One tile image serves for each piece in turn. Textures are stored row by row, and
            // DrawTiledImage finds them again at column + row * tiles_across.
            CutTile(working, column * kTileSize, row * kTileSize, tile);
            const ResourceId id = resources::CreateTextureFromImage(tile, texture_format, false);
            if (id == kNoResource) {
                ReleaseTiles(entry);
                return -1;
            }
            entry.tiles.push_back(id);
        }
    }
    return 0;
}

// ---- Drawing ---------------------------------------------------------------------------------

struct SpriteVertex {  // pre-transformed, diffuse, one texture coordinate set
    // The order of the fields follows the vertex format given to SetVertexShader: position with
    // rhw, diffuse colour, texture coordinates, in 16 + 4 + 8 bytes.
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(SpriteVertex) == 28, "tiles are drawn with a stride of 28");

}  // namespace

// ---- Table -----------------------------------------------------------------------------------

int InitTiledImages() {
    ShutdownTiledImages();
    return 0;
}

// Releases the textures before the table that lists them is replaced, and forgets the probed
// format so that the next start-up asks the device again.
void ShutdownTiledImages() {
    Manager& m = M();
    for (TiledImage& entry : m.table) ReleaseTiles(entry);
    m.table = PoolList<TiledImage>(1);
    m.alpha_format = FMT_UNKNOWN;
}

const TiledImage* GetTiledImage(int id) {
    return M().table.Get(id);
}

int TiledImageCount() {
    return M().table.Count();
}

// ---- Loading ---------------------------------------------------------------------------------

int LoadTiledImage(std::string_view path, const Image* picture) {
    std::string key = KeyOf(path);
    const int existing = FindByKey(key);
    // A known key wins over both arguments: neither the file nor a `picture` passed in is looked
    // at.
    if (existing >= 0) return existing;

    Image loaded;
    if (!picture) {
        if (loaded.Load(path, true) != 0) return -1;
        picture = &loaded;
    }
    if (!picture->valid || picture->width == 0 || picture->height == 0) return -1;

    TiledImage entry;
    if (BuildEntry(*picture, entry) != 0) return -1;
    entry.name = std::move(key);
    // The entry is moved into Append, so its ids are copied first in case that fails.
    const std::vector<ResourceId> tiles = entry.tiles;
    const int id = M().table.Append(std::move(entry));
    if (id < 0) {  // the table could not grow: the textures must not outlive the entry
        for (ResourceId tile : tiles) resources::ReleaseResource(tile);
        return -1;
    }
    return id;
}

int ReloadTiledImage(std::string_view path) {
    std::string key = KeyOf(path);
    const int existing = FindByKey(key);
    if (existing < 0) return 0;
    Image loaded;
    if (loaded.Load(path, true) != 0 || !loaded.valid || loaded.width == 0 || loaded.height == 0)
        return -1;
    TiledImage entry;
    // The new tiles are complete before the old ones are released, so a failed reload leaves the
    // old picture drawable. The entry is replaced in place and keeps its id.
    if (BuildEntry(loaded, entry) != 0) return -1;
    entry.name = std::move(key);
    TiledImage* old = M().table.Get(existing);
    for (ResourceId tile : old->tiles) resources::ReleaseResource(tile);
    *old = std::move(entry);
    return 0;
}

// ---- Drawing ---------------------------------------------------------------------------------

TiledImageDrawObserver SetTiledImageDrawObserver(TiledImageDrawObserver observer) {
    TiledImageDrawObserver previous = std::move(M().observer);
    M().observer = std::move(observer);
    return previous;
}

void SetBlendStates(int blend, bool opaque) {
    auto set = [](uint32_t enable, uint32_t source, uint32_t destination) {
        display::SetRenderState(RS_ALPHABLENDENABLE, enable);
        if (!enable) return;
        display::SetRenderState(RS_SRCBLEND, source);
        display::SetRenderState(RS_DESTBLEND, destination);
    };
    switch (blend) {
        case kBlendNormal:
            if (opaque)
                set(0, 0, 0);
            else
                set(1, BLEND_SRCALPHA, BLEND_INVSRCALPHA);
            break;
        case kBlendAdditive:
            if (opaque)
                set(1, BLEND_ONE, BLEND_ONE);
            else
                set(1, BLEND_SRCALPHA, BLEND_ONE);
            break;
        // The result is target * (1 - source): a white source gives black, a black one changes
        // nothing. Source alpha plays no part in this factor, nor in the one for multiply.
        case kBlendSubtractive:
            set(1, BLEND_ZERO, BLEND_INVSRCCOLOR);
            break;
        case kBlendMultiply:
            set(1, BLEND_ZERO, BLEND_SRCCOLOR);
            break;
        // The non-opaque case gives source * (1 - target) + target * (1 - source), so white
        // inverts the target and black leaves it alone; the opaque case drops the second term.
        case kBlendInvert:
            if (opaque)
                set(1, BLEND_INVDESTCOLOR, BLEND_ZERO);
            else
                set(1, BLEND_INVDESTCOLOR, BLEND_INVSRCCOLOR);
            break;
        default:
            break;  // unknown modes keep whatever blending is set
    }
}

void DrawTiledImage(int id, float x, float y, int blend, uint32_t colour, float zoom) {
    Manager& m = M();
    // The observer is told before the checks, so it also hears of calls that draw nothing for want
    // of an entry or a device.
    if (m.observer) m.observer({id, x, y, blend, colour, zoom});
    const TiledImage* entry = m.table.Get(id);
    Device* device = display::GetDevice();
    if (!entry || !device) return;

    // Zooming keeps the centre in place: a picture 640 wide at x = 0 with zoom 2 runs from -320 to
    // 960, still centred on 320.
    const float left = x + (1.0f - zoom) * static_cast<float>(entry->width / 2);
    const float top = y + (1.0f - zoom) * static_cast<float>(entry->height / 2);

    display::SetRenderState(RS_TEXTUREFACTOR, colour);
    display::SetRenderState(RS_ZENABLE, ZB_FALSE);
    display::SetRenderState(RS_CULLMODE, CULL_NONE);
    display::SetTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
    display::SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    // The colour tints only where the blend reads the source colour as a mask.
    const bool tinted = blend == kBlendSubtractive || blend == kBlendInvert;
    // The vertices are white, so with the diffuse argument the texture's colour passes unchanged
    // and only the alpha of `colour` acts, through the alpha stage below.
    display::SetTextureStageState(0, TSS_COLORARG2, tinted ? TA_TFACTOR : TA_DIFFUSE);
    display::SetTextureStageState(0, TSS_ALPHAOP, TOP_MODULATE);
    display::SetTextureStageState(0, TSS_ALPHAARG1, TA_TEXTURE);
    display::SetTextureStageState(0, TSS_ALPHAARG2, TA_TFACTOR);
    display::SetRenderState(RS_FILLMODE, FILL_SOLID);
    // Clamping keeps linear filtering at a tile's edge from blending in the opposite edge.
    display::SetTextureStageState(0, TSS_ADDRESSU, TADDRESS_CLAMP);
    display::SetTextureStageState(0, TSS_ADDRESSV, TADDRESS_CLAMP);
    display::SetTextureStageState(0, TSS_MAGFILTER, TEXF_LINEAR);
    display::SetTextureStageState(0, TSS_MINFILTER, TEXF_LINEAR);
    display::SetTextureStageState(0, TSS_MIPFILTER, TEXF_NONE);
    display::SetRenderState(RS_ZWRITEENABLE, 0);
    // Drawing counts as opaque only if neither the picture nor the draw colour can lower alpha; a
    // colour of 0x80FFFFFF already rules it out.
    SetBlendStates(blend, !entry->has_alpha && (colour >> 24) == 0xFF);

    const float step = zoom * static_cast<float>(kTileSize);
    // A remainder of 0 means that the last tile is full. For 640 x 480 the remainders are 128 and
    // 224, so at zoom 1 the last column is drawn 128 wide with u = 0.5 and the last row 224 high
    // with v = 0.875.
    const uint32_t partial_width = entry->width % kTileSize;
    const uint32_t partial_height = entry->height % kTileSize;
    // The triangles share the edge between corners 1 and 2 and wind in opposite directions, so
    // culling has to be off for both to appear.
    static const uint16_t kIndices[6] = {0, 1, 2, 1, 2, 3};
    device->SetVertexShader(FVF_XYZRHW | FVF_DIFFUSE | (1u << FVF_TEXCOUNT_SHIFT));
    for (uint32_t row = 0; row < entry->tiles_down; ++row) {
        for (uint32_t column = 0; column < entry->tiles_across; ++column) {
            BaseTexture* texture =
                resources::GetBaseTexture(entry->tiles[column + row * entry->tiles_across]);
            if (!texture) continue;
            const bool last_column = column + 1 == entry->tiles_across && partial_width != 0;
            const bool last_row = row + 1 == entry->tiles_down && partial_height != 0;
            const float u = last_column ? static_cast<float>(partial_width) / kTileSize : 1.0f;
            const float v = last_row ? static_cast<float>(partial_height) / kTileSize : 1.0f;
            const float w = last_column ? zoom * static_cast<float>(partial_width) : step;
            const float h = last_row ? zoom * static_cast<float>(partial_height) : step;
            const float x0 = left + step * static_cast<float>(column);
            const float y0 = top + step * static_cast<float>(row);
            // Direct3D 8 puts pixel centres at whole coordinates for pre-transformed vertices, so
            // half a pixel is subtracted to line texels up with pixels.
            const float sx0 = ScaleX(x0) - 0.5f, sx1 = ScaleX(x0 + w) - 0.5f;
            const float sy0 = ScaleY(y0) - 0.5f, sy1 = ScaleY(y0 + h) - 0.5f;
            const SpriteVertex quad[4] = {{sx0, sy0, 1.0f, 1.0f, 0xFFFFFFFF, 0.0f, 0.0f},
                                          {sx1, sy0, 1.0f, 1.0f, 0xFFFFFFFF, u, 0.0f},
                                          {sx0, sy1, 1.0f, 1.0f, 0xFFFFFFFF, 0.0f, v},
                                          {sx1, sy1, 1.0f, 1.0f, 0xFFFFFFFF, u, v}};
            device->SetTexture(0, texture);
            device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, 4, 2, kIndices, FMT_INDEX16, quad,
                                           sizeof(SpriteVertex));
        }
    }
    // Only the depth test is switched back on; the other states stay as set above, so later
    // drawing has to choose its own.
    display::SetRenderState(RS_ZENABLE, ZB_TRUE);
}

}  // namespace qvn::gfx
