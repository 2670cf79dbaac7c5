// TEXT.
//
// Sections: option tables · the font and its atlas · text · loading · commands · drawing.
#include "effects2d/text_effect.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/pixel_format.h"
#include "gfx/resource_manager.h"
#include "gfx/tiled_images.h"

namespace qvn {
namespace {

// ---- Option tables ---------------------------------------------------------------------------

const OptionPair kLoadOptions[] = {
    {"font size text",
     "font: a .ttf or .otf file in data/fonts/\r\nsize: pixels in the 640 x 480 screen (1 to "
     "480)\r\ntext: UTF-8 to the end of the line; \\L lower case, \\U capitals, \\N new line"},
};

// These are descriptions only: Command compares the keywords itself, so a new command needs an
// entry here and a branch there. Command also takes the spellings CENTRE and COLOUR.
const OptionPair kCommandOptions[] = {
    {"TEXT text", "shows another text (the reveal starts again)"},
    {"POSITION x y", "where the first line's box sits: its top at y, its edge or centre at x"},
    {"ALIGN LEFT", "x is the left edge of each line"},
    {"ALIGN CENTER", "x is the centre of each line"},
    {"ALIGN RIGHT", "x is the right edge of each line"},
    {"COLOR r g b a", "colour and opacity, 0.0 to 1.0 each (a may be left out)"},
    {"BLEND ADDITIVE", "sets text blend to additive"},
    {"BLEND SUBSTRACTIVE", "sets text blend to substractive"},
    {"BLEND MULTIPLY", "sets text blend to multiply"},
    {"BLEND NORMAL", "sets text blend to normal"},
    {"BLEND INVERT", "sets text blend to invert"},
    {"FADEIN time", "does a fade in"},
    {"FADEOUT time", "does a fade out"},
    {"REVEAL rate", "letters appear one by one, rate letters a second (0: all at once)"},
};

constexpr float kMaxSize = 480.0f;
// Glyphs are rasterised at the render target's scale for crisp edges, but no larger than this
// many pixels: a bigger screen then magnifies them rather than filling the atlas.
constexpr float kMaxRasterSize = 384.0f;
// The width is fixed and only the height grows, so a glyph's pixel position in the atlas stays
// valid for as long as the font is loaded.
constexpr int kAtlasWidth = 1024;
// The atlas starts 64 pixels high and doubles, so it can reach this limit exactly.
constexpr int kMaxAtlasHeight = 4096;
// Stands in for each byte that cannot be decoded, and is then looked up in the font like any other
// character.
constexpr char32_t kReplacement = 0xFFFD;

float Clamp01(float value) {
    if (!(value > 0.0f)) return 0.0f;  // NaN too
    return value < 1.0f ? value : 1.0f;
}

// The field order has to match the vertex format flags given to SetVertexShader in Update:
// position with rhw, diffuse colour, one pair of texture coordinates.
struct TextVertex {  // pre-transformed, diffuse, one texture coordinate set
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(TextVertex) == 28, "drawn with a stride of 28");

}  // namespace

// ---- The font and its atlas ------------------------------------------------------------------

struct TextEffect::Font {
    // A glyph without a bitmap, such as a space, is cached too, with zero width and height and
    // only its advance in use. The measure top counts upwards from the baseline, so Update
    // subtracts it.
    struct Glyph {
        int x = 0, y = 0, width = 0, height = 0;  // in the atlas, raster pixels
        int left = 0, top = 0;                    // bitmap offset from the pen on the baseline
        float advance = 0.0f;                     // raster pixels
        uint32_t index = 0;                       // FreeType's glyph index, for kerning
    };

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string bytes;  // FreeType reads the face from here for as long as it is open
    std::string path;
    float raster_scale = 1.0f;  // raster pixels per virtual-screen pixel
    // Get returns pointers into this map. They survive later insertions because std::map does not
    // move its elements.
    std::map<char32_t, Glyph> glyphs;
    // Failed characters are not cached in glyphs, so each lookup tries them again; this set keeps
    // the message from repeating on every frame.
    std::set<char32_t> reported;         // missing characters already named
    std::set<std::string> broken_texts;  // texts named for bytes that are not UTF-8
    std::set<std::string> bad_commands;  // commands named for a bad value

    Image atlas;
    // Glyphs are packed left to right on shelves. Starting at 1 leaves a blank pixel along the top
    // and left edges, which linear filtering may sample.
    int shelf_x = 1, shelf_y = 1, shelf_height = 0;
    bool atlas_changed = false;
    gfx::ResourceId texture = gfx::kNoResource;
    int uploads = 0;

    // The effect may outlive the resource manager, so the texture is released only while that is
    // still running. The face must be closed before its library, and both before the member bytes
    // is destroyed, which happens after this body.
    ~Font() {
        if (texture != gfx::kNoResource && gfx::resources::IsInitialised())
            gfx::resources::ReleaseResource(texture);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // FreeType's scaled metrics are in 1/64 pixel, hence the division. The result is in raster
    // pixels, not screen pixels.
    float Ascender() const { return static_cast<float>(face->size->metrics.ascender) / 64.0f; }
    float LineHeight() const { return static_cast<float>(face->size->metrics.height) / 64.0f; }

    // Room for a width x height bitmap with a blank pixel round it, growing the atlas downwards.
    bool Place(int width, int height, int* x, int* y) {
        // Wider than the atlas even on an empty shelf, counting one blank pixel on each side.
        if (width + 2 > kAtlasWidth) return false;
        // Opens a new shelf below the tallest glyph of the current one. With shelf_x at 1000, a
        // glyph 30 wide needs 1031 pixels, more than 1024, so it starts again at x = 1.
        if (shelf_x + width + 1 > kAtlasWidth) {
            shelf_y += shelf_height + 1;
            shelf_x = 1;
            shelf_height = 0;
        }
        const int bottom = shelf_y + height + 1;
        // Doubles the height until the glyph and its blank row fit: with shelf_y at 50 and a
        // height of 40, the bottom is 91 and an atlas of 64 becomes 128.
        if (bottom > static_cast<int>(atlas.height)) {
            int grown = static_cast<int>(atlas.height);
            while (grown < bottom) grown *= 2;
            if (grown > kMaxAtlasHeight) return false;
            Image larger;
            if (larger.Create({kAtlasWidth, static_cast<uint32_t>(grown), 0, FormatARGB32}) != 0)
                return false;
            // The new area is zeroed because the gaps between glyphs have to be fully transparent.
            std::fill(larger.pixels,
                      larger.pixels + static_cast<size_t>(larger.pitch) * larger.height,
                      uint8_t{0});
            // Old content keeps its place, so the positions stored in cached glyphs remain right;
            // only the texture coordinates change, and Update derives those from the current
            // height.
            larger.Blit(atlas, 0, 0, kAtlasWidth, static_cast<int>(atlas.height), 0, 0);
            atlas = std::move(larger);
        }
        *x = shelf_x;
        *y = shelf_y;
        // One blank pixel separates neighbours, shared between them.
        shelf_x += width + 1;
        shelf_height = std::max(shelf_height, height);
        return true;
    }

    // The glyph for `code`, rasterised into the atlas on first use; null (reported once) when
    // the font lacks it.
    const Glyph* Get(char32_t code, const char* instance) {
        const auto found = glyphs.find(code);
        if (found != glyphs.end()) return &found->second;
        const FT_UInt index = FT_Get_Char_Index(face, code);
        // FreeType returns index 0 for a character the font does not map. FT_LOAD_RENDER leaves
        // the bitmap in the face's single glyph slot, which the next load overwrites, so
        // everything needed is copied out below.
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) {
            if (reported.insert(code).second)
                ErrorBox("%s: %s has no glyph for U+%04X", instance, path.c_str(),
                         static_cast<unsigned>(code));
            return nullptr;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        Glyph glyph;
        glyph.index = index;
        glyph.advance = static_cast<float>(slot->advance.x) / 64.0f;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int>(bitmap.width);
        glyph.height = static_cast<int>(bitmap.rows);
        // A space has an advance but no bitmap; it takes no atlas room and causes no upload.
        if (glyph.width > 0 && glyph.height > 0) {
            // The copy below reads one byte of coverage per pixel, so other bitmap layouts are
            // refused.
            if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY ||
                !Place(glyph.width, glyph.height, &glyph.x, &glyph.y)) {
                if (reported.insert(code).second)
                    ErrorBox("%s: the glyph for U+%04X of %s does not fit the glyph atlas",
                             instance, static_cast<unsigned>(code), path.c_str());
                return nullptr;
            }
            // White with the coverage as alpha, premultiplied: the blends below then need no
            // colour outside the glyph's own coverage.
            for (int row = 0; row < glyph.height; ++row) {
                // Rows are pitch bytes apart, which need not equal the glyph's width.
                const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                for (int column = 0; column < glyph.width; ++column) {
                    // Widened to 32 bits so the shift by 24 stays unsigned. Half coverage, 0x80,
                    // is stored as 0x80808080.
                    const uint32_t c = source[column];
                    WritePixelValue(atlas.PixelAddress(static_cast<uint32_t>(glyph.x + column),
                                                       static_cast<uint32_t>(glyph.y + row)),
                                    32, c << 24 | c << 16 | c << 8 | c);
                }
            }
            atlas_changed = true;
        }
        return &glyphs.emplace(code, glyph).first->second;
    }

    // Brings the texture up to date with the atlas, at most once per draw however many glyphs were
    // added. The texture is made anew each time, since the atlas may have grown. A missing texture
    // is created even when the atlas has not changed.
    void Upload() {
        if (!atlas_changed && texture != gfx::kNoResource) return;
        if (texture != gfx::kNoResource) gfx::resources::ReleaseResource(texture);
        texture = gfx::resources::CreateTextureFromImage(atlas, gfx::FMT_A8R8G8B8, false);
        atlas_changed = false;
        ++uploads;
    }
};

// Constructor and destructor are defined here, after Font, because destroying font_ needs the
// complete type.
TextEffect::TextEffect() = default;
TextEffect::~TextEffect() = default;

// Both option functions lend a pointer to a static table and return its length; the caller has
// nothing to free.
int TextEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    return static_cast<int>(std::size(kLoadOptions));
}

int TextEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

// Counts cached glyphs, including blank ones such as the space.
int TextEffect::AtlasGlyphCount() const {
    return font_ ? static_cast<int>(font_->glyphs.size()) : 0;
}

int TextEffect::AtlasUploads() const {
    return font_ ? font_->uploads : 0;
}

// ---- Text ------------------------------------------------------------------------------------

std::u32string TextEffect::Decode(std::string_view text) {
    // One pass over the bytes: escapes first, then ASCII, then longer UTF-8 sequences. Bad input
    // never stops it; each undecodable byte yields one replacement character.
    std::u32string out;
    // Set by \L and kept until the next \U, across line breaks too. \U merely ends the lowering;
    // it does not capitalise small letters.
    bool lower = false;
    // A seek decodes the load text again: each text is named once.
    bool reported_bytes = font_ && font_->broken_texts.count(std::string(text)) != 0;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A backslash at the very end, or before any other character, matches none of these and
        // falls through to be drawn as itself.
        if (byte == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'L' || next == 'l' || next == 'U' || next == 'u') {
                lower = next == 'L' || next == 'l';
                i += 2;
                continue;
            }
            if (next == 'N' || next == 'n') {
                out.push_back(U'\n');
                i += 2;
                continue;
            }
            if (next == '\\') {
                out.push_back(U'\\');
                i += 2;
                continue;
            }
        }
        if (byte < 0x80) {
            char32_t c = byte;
            // Only ASCII capitals are lowered; an accented capital keeps its form after \L.
            if (lower && c >= U'A' && c <= U'Z') c += U'a' - U'A';
            // Tabs and other controls would draw as missing glyphs; a blank is what was meant.
            out.push_back(c < 0x20 ? U' ' : c);
            ++i;
            continue;
        }
        // A sequence's length from its lead byte; overlong forms, surrogates and values past
        // U+10FFFF are not UTF-8.
        const int length = byte >= 0xF0 && byte <= 0xF4   ? 4
                           : byte >= 0xE0 && byte <= 0xEF ? 3
                           : byte >= 0xC2 && byte <= 0xDF ? 2
                                                          : 0;
        // Keeps the payload bits of the lead byte; each continuation byte then adds six more. For
        // C3 A9, 0xC3 gives 3, and 3 << 6 | 0x29 is U+00E9. With length 0 the value is discarded.
        char32_t c = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0Fu : byte & 0x1Fu;
        // The length is checked against the end of the text before any continuation byte is read.
        bool valid = length != 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (continuation & 0xC0) == 0x80;
            c = c << 6 | (continuation & 0x3Fu);
        }
        if (valid) {
            // The smallest value that needs this many bytes. E0 80 80 decodes to 0, below 0x800,
            // and is refused as overlong; F4 90 80 80 gives 0x110000, past the top of the range.
            const char32_t smallest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
            valid = c >= smallest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (!valid) {
            if (!reported_bytes)
                ErrorBox("%s: the text is not UTF-8 at byte %zu of \"%.*s\"", GetInstanceName(), i,
                         static_cast<int>(std::min<size_t>(text.size(), 200)), text.data());
            reported_bytes = true;
            // Without a loaded font there is nowhere to remember the text, so it may be named
            // again.
            if (font_) font_->broken_texts.insert(std::string(text));
            out.push_back(kReplacement);
            // Moves on by one byte only, so decoding picks up again at the next valid lead byte. A
            // cut-off E2 82 at the end therefore gives two replacement characters.
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<size_t>(length);
    }
    return out;
}

// Replaces the shown text and rasterises its glyphs at once, so that Update finds them cached.
// Line breaks are layout, not glyphs, and are skipped.
void TextEffect::SetText(std::string_view text) {
    characters_ = Decode(text);
    if (!font_) return;
    for (char32_t c : characters_)
        if (c != U'\n') font_->Get(c, GetInstanceName());
}

// ---- Loading ---------------------------------------------------------------------------------

int TextEffect::Load(const char* instance_name, const char* parameters) {
    // The name comes first because the error messages use it. Unload runs before anything is
    // checked, so a failed load leaves the effect empty rather than showing the previous text.
    SetInstanceName(instance_name);
    Unload();
    // The reader and the words taken from it are views into this string, so it has to stay alive
    // while they are in use.
    const std::string text = parameters ? parameters : "";
    WordReader tokens(text);
    std::string_view font_name, size_word;
    if (!tokens.Next(&font_name)) {
        ErrorBox("%s: the font file is missing in \"%s\"", GetInstanceName(), text.c_str());
        return -1;
    }
    // Stays false when the size word is absent, so a missing size and a malformed one get the same
    // message. The negated comparison below also refuses NaN.
    bool digits = false;
    const double size = tokens.Next(&size_word) ? ParseDecimalDouble(size_word, &digits) : 0.0;
    if (!digits || !(size >= 1.0) || size > kMaxSize) {
        ErrorBox("%s: the size must be a number from 1 to %g in \"%s\"", GetInstanceName(),
                 static_cast<double>(kMaxSize), text.c_str());
        return -1;
    }
    // May be empty: the effect then loads normally and draws nothing until a TEXT command.
    load_text_ = std::string(tokens.Rest());

    // Built in a local pointer: each early return below destroys it, releasing whatever had been
    // opened, and font_ stays null.
    auto font = std::make_unique<Font>();
    font->path = NormalizePath("data/fonts/" + FileNamePart(font_name));
    switch (ReadWholeFile(font->path, font->bytes)) {
        case FileReadStatus::kOk:
            break;
        case FileReadStatus::kNotFound:
            ErrorBox("Error loading %s: no such font file", font->path.c_str());
            return -1;
        default:
            ErrorBox("Error loading %s: the file cannot be read", font->path.c_str());
            return -1;
    }
    if (FT_Init_FreeType(&font->library) != 0) {
        // Font's destructor closes what is not null, so a handle from a failed call is cleared
        // first.
        font->library = nullptr;
        ErrorBox("Error loading %s: FreeType cannot start", font->path.c_str());
        return -1;
    }
    const FT_Error opened =
        FT_New_Memory_Face(font->library, reinterpret_cast<const FT_Byte*>(font->bytes.data()),
                           static_cast<FT_Long>(font->bytes.size()), 0, &font->face);
    if (opened != 0) {
        font->face = nullptr;
        ErrorBox("Error loading %s: not a TrueType or OpenType font (FreeType error %d)",
                 font->path.c_str(), opened);
        return -1;
    }
    // Rasterised for the render target present at load: 640 x 480 or larger keeps edges crisp.
    const float screen_scale = gfx::GetScreenHeight() > 0.0f ? gfx::ScaleY(1.0f) : 1.0f;
    // With ScaleY(1) at 2, size 48 is rasterised at 96 pixels and raster_scale is 2. Size 300
    // would need 600 and is held to 384, a scale of 1.28. Sizes above 384 are rasterised at no
    // less than their own size. A screen scale below 1 counts as 1.
    const float raster = std::clamp(static_cast<float>(size) * std::max(screen_scale, 1.0f), 1.0f,
                                    std::max(kMaxRasterSize, static_cast<float>(size)));
    font->raster_scale = raster / static_cast<float>(size);
    // A width of 0 tells FreeType to use the height for both. Fonts with only fixed bitmaps are
    // refused, as they cannot take an arbitrary size.
    if (!FT_IS_SCALABLE(font->face) ||
        FT_Set_Pixel_Sizes(font->face, 0, static_cast<FT_UInt>(std::lround(raster))) != 0) {
        ErrorBox("Error loading %s: the font cannot be drawn at %g pixels", font->path.c_str(),
                 size);
        return -1;
    }
    if (font->atlas.Create({kAtlasWidth, 64, 0, FormatARGB32}) != 0) {
        ErrorBox("%s: not enough memory for the glyph atlas of %s", GetInstanceName(),
                 font->path.c_str());
        return -1;
    }
    std::fill(font->atlas.pixels,
              font->atlas.pixels + static_cast<size_t>(font->atlas.pitch) * font->atlas.height,
              uint8_t{0});
    // Handed over only once everything has succeeded. Reset must come after it, because SetText
    // rasterises into font_.
    font_ = std::move(font);
    Reset();
    return 0;
}

// Dropping the font also drops its texture, its cached glyphs and the records of messages already
// given, so a new load reports problems afresh.
int TextEffect::Unload() {
    font_.reset();
    characters_.clear();
    load_text_.clear();
    return 0;
}

// Start leaves the state alone: position, colour and text come from Reset and from commands, and
// fades and reveals carry their own start times.
int TextEffect::Start(float) {
    return 0;
}

int TextEffect::Stop() {
    return 0;
}

// Puts back the state of a fresh load, including the load text. The fade and reveal start times
// need no reset, because they are read only while a fade flag or a reveal rate is set.
int TextEffect::Reset() {
    x_ = 320.0f;
    y_ = 240.0f;
    align_ = Align::kCenter;
    red_ = green_ = blue_ = alpha_ = 1.0f;
    blend_ = gfx::kBlendNormal;
    fading_in_ = fading_out_ = false;
    reveal_rate_ = 0.0f;
    SetText(load_text_);
    return 0;
}

// ---- Commands --------------------------------------------------------------------------------

// Seeks play a script's commands again: a bad one is named the first time only.
bool TextEffect::Unseen(std::string_view command) {
    // True the first time a command text is seen, and always true without a font, which holds the
    // record.
    return !font_ || font_->bad_commands.insert(std::string(command)).second;
}

// Applies one script command by its first word. Later words are optional in most branches, with
// the current value or a default to fall back on. An empty command or an unknown keyword changes
// nothing here, and the result is 0 in every case.
int TextEffect::Command(float time, const char* command) {
    Effect::Command(time, command);
    const std::string_view text = command ? command : "";
    WordReader tokens(text);
    std::string_view keyword, word;
    if (!tokens.Next(&keyword)) return 0;

    if (keyword == "TEXT") {
        SetText(tokens.Rest());
        // Letters are counted from the start of the new text, so the reveal clock restarts with
        // it; the rate is kept.
        reveal_start_ = time;
    } else if (keyword == "POSITION") {
        x_ = tokens.Number(x_);
        y_ = tokens.Number(y_);
    } else if (keyword == "ALIGN") {
        // A bare ALIGN leaves the word empty, matches no branch and is reported; the alignment
        // stays as it was.
        tokens.Next(&word);
        if (word == "LEFT")
            align_ = Align::kLeft;
        else if (word == "CENTER" || word == "CENTRE")
            align_ = Align::kCenter;
        else if (word == "RIGHT")
            align_ = Align::kRight;
        else if (Unseen(text))
            ErrorBox("%s: ALIGN takes LEFT, CENTER or RIGHT, not \"%s\"", GetInstanceName(),
                     std::string(word).c_str());
    } else if (keyword == "COLOR" || keyword == "COLOUR") {
        red_ = Clamp01(tokens.Number(red_));
        green_ = Clamp01(tokens.Number(green_));
        blue_ = Clamp01(tokens.Number(blue_));
        // Alpha falls back to 1, not to its current value: "COLOR 1 0 0" makes half-transparent
        // text opaque again.
        alpha_ = Clamp01(tokens.Number(1.0f));
    } else if (keyword == "BLEND") {
        if (!tokens.Next(&word)) word = {};
        blend_ = gfx::BlendNamed(word);
    } else if (keyword == "FADEIN" || keyword == "FADEOUT") {
        // Without a time the fade lasts one second. Exactly one of the two flags is set, so a new
        // fade replaces the running one, and a finished fade out keeps the text hidden until a
        // FADEIN or a Reset.
        fade_length_ = tokens.Number(1.0f);
        fade_start_ = time;
        fading_in_ = keyword == "FADEIN";
        fading_out_ = !fading_in_;
    } else if (keyword == "REVEAL") {
        const float rate = tokens.Number(0.0f);
        // Written as a negation so that NaN is refused as well. A bad rate leaves a running reveal
        // untouched.
        if (!(rate >= 0.0f) || !std::isfinite(rate)) {
            if (Unseen(text))
                ErrorBox("%s: REVEAL takes letters a second, 0 or more, not \"%s\"",
                         GetInstanceName(), std::string(text).c_str());
        } else {
            reveal_rate_ = rate;
            reveal_start_ = time;
        }
    }
    return 0;
}

// The texts a script will show are rasterised while the demo loads, so that no frame pays for
// them and a glyph the font lacks is reported by a check of the script.
void TextEffect::PrecacheCommand(const char* command) {
    WordReader tokens(command ? std::string_view(command) : std::string_view());
    std::string_view keyword;
    if (!font_ || !tokens.Next(&keyword) || keyword != "TEXT") return;
    // Decodes without touching characters_, so the text on screen does not change.
    for (char32_t c : Decode(tokens.Rest()))
        if (c != U'\n') font_->Get(c, GetInstanceName());
}

// ---- Drawing ---------------------------------------------------------------------------------

int TextEffect::Update(float time) {
    // Lays out the text anew for each frame, one quad per visible glyph, and draws it in a single
    // call. It returns 1 on every path, including those that draw nothing.
    if (!font_ || characters_.empty()) return 1;
    float fade = 1.0f;
    if (fading_in_ || fading_out_) {
        // A fade of no length (or a negative one) is over at once.
        const float progress = fade_length_ > 0.0f ? (time - fade_start_) / fade_length_ : 1.0f;
        // Clamped, so times outside the fade hold its end values. A FADEOUT of 2 seconds begun at
        // 10 has progress 0.25 at 10.5, leaving a fade of 0.75.
        fade = Clamp01(progress);
        if (fading_out_) fade = 1.0f - fade;
    }
    const float opacity = alpha_ * fade;
    if (opacity <= 0.0f) return 1;

    // Target pixels per raster pixel: 1 when the target is the one the glyphs were made for.
    const float scale_x = gfx::ScaleX(1.0f) / font_->raster_scale;
    const float scale_y = gfx::ScaleY(1.0f) / font_->raster_scale;
    const bool exact = std::fabs(scale_x - 1.0f) < 1e-4f && std::fabs(scale_y - 1.0f) < 1e-4f;
    // Read once, before the loops: SetText has already placed this text's glyphs, so the atlas
    // does not grow while the coordinates are worked out. Growth halfway would make the v values
    // of earlier quads wrong.
    const float atlas_width = static_cast<float>(font_->atlas.width);
    const float atlas_height = static_cast<float>(font_->atlas.height);

    std::vector<TextVertex> vertices;
    std::vector<uint16_t> indices;
    vertices.reserve(characters_.size() * 4);
    indices.reserve(characters_.size() * 6);
    const float reveal_time = time - reveal_start_;
    // Runs on across lines, so the reveal continues from the end of one line to the start of the
    // next.
    size_t letter = 0;
    float line_top = gfx::ScaleY(y_);
    // The comparison includes the end, so text ending in a line break gets a last empty line. For
    // "AB\n", begin goes 0, 3, 4 and the loop stops.
    for (size_t begin = 0; begin <= characters_.size();) {
        size_t end = characters_.find(U'\n', begin);
        if (end == std::u32string::npos) end = characters_.size();
        // The line's width in raster pixels, with the font's kerning.
        float width = 0.0f;
        // Zero means no glyph before this one, so the first letter of a line gets no kerning. This
        // measuring pass must apply the same advances and kerning as the drawing pass below, or
        // centred and right-aligned lines would sit off their anchor.
        uint32_t previous = 0;
        for (size_t i = begin; i < end; ++i) {
            const Font::Glyph* glyph = font_->Get(characters_[i], GetInstanceName());
            if (!glyph) continue;
            if (previous && FT_HAS_KERNING(font_->face)) {
                FT_Vector kerning;
                if (FT_Get_Kerning(font_->face, previous, glyph->index, FT_KERNING_DEFAULT,
                                   &kerning) == 0)
                    width += static_cast<float>(kerning.x) / 64.0f;
            }
            width += glyph->advance;
            previous = glyph->index;
        }
        const float anchor = gfx::ScaleX(x_);
        // With the anchor at 320, a width of 100 and a scale of 2, a centred line starts at 220
        // and a right-aligned one at 120.
        float pen = align_ == Align::kLeft     ? anchor
                    : align_ == Align::kCenter ? anchor - width * scale_x / 2.0f
                                               : anchor - width * scale_x;
        float baseline = line_top + font_->Ascender() * scale_y;
        if (exact) {
            // At one raster pixel per target pixel, whole positions keep texels on pixels and the
            // edges crisp. Scaled text is filtered anyway and keeps its fractions.
            pen = std::round(pen);
            baseline = std::round(baseline);
        }
        previous = 0;
        // The letter count advances in the loop header, so spaces and characters without a glyph
        // take their turn in the reveal too; line breaks do not.
        for (size_t i = begin; i < end; ++i, ++letter) {
            const Font::Glyph* glyph = font_->Get(characters_[i], GetInstanceName());
            if (!glyph) continue;
            if (previous && FT_HAS_KERNING(font_->face)) {
                FT_Vector kerning;
                if (FT_Get_Kerning(font_->face, previous, glyph->index, FT_KERNING_DEFAULT,
                                   &kerning) == 0)
                    pen += static_cast<float>(kerning.x) / 64.0f * scale_x;
            }
            previous = glyph->index;
            const float left = pen + static_cast<float>(glyph->left) * scale_x;
            // The pen moves before a hidden letter is skipped, so letters already shown stay put
            // as the others appear.
            pen += glyph->advance * scale_x;
            float shown = opacity;
            // Each letter fades in over its own turn. At 10 letters a second, after 0.25 seconds
            // the product is 2.5: letters 0 and 1 are full, letter 2 is at half and letter 3 is
            // hidden.
            if (reveal_rate_ > 0.0f)
                shown *= Clamp01(reveal_time * reveal_rate_ - static_cast<float>(letter));
            // Indices are 16 bits wide, so a draw can address 65536 vertices, or 16384 glyphs;
            // further ones are left out.
            if (shown <= 0.0f || glyph->width == 0 || vertices.size() + 4 > 65536) continue;
            const float top = baseline - static_cast<float>(glyph->top) * scale_y;
            // Pixel centres lie on whole coordinates for pre-transformed vertices, so the quad is
            // moved by half a pixel to line its texels up with them.
            const float x0 = left - 0.5f,
                        x1 = left + static_cast<float>(glyph->width) * scale_x - 0.5f;
            const float y0 = top - 0.5f,
                        y1 = top + static_cast<float>(glyph->height) * scale_y - 0.5f;
            const float u0 = static_cast<float>(glyph->x) / atlas_width;
            const float v0 = static_cast<float>(glyph->y) / atlas_height;
            const float u1 = static_cast<float>(glyph->x + glyph->width) / atlas_width;
            const float v1 = static_cast<float>(glyph->y + glyph->height) / atlas_height;
            // Premultiplied: the colour carries its opacity.
            auto byte = [](float value) {
                return static_cast<uint32_t>(std::lround(Clamp01(value) * 255.0f));
            };
            // White at half opacity becomes 0x80808080. Multiplied by the premultiplied atlas
            // texel, this gives coverage times opacity in alpha, and the same times the colour in
            // the other channels.
            const uint32_t colour = byte(shown) << 24 | byte(red_ * shown) << 16 |
                                    byte(green_ * shown) << 8 | byte(blue_ * shown);
            const auto first = static_cast<uint16_t>(vertices.size());
            vertices.push_back({x0, y0, 1.0f, 1.0f, colour, u0, v0});
            vertices.push_back({x1, y0, 1.0f, 1.0f, colour, u1, v0});
            vertices.push_back({x0, y1, 1.0f, 1.0f, colour, u0, v1});
            vertices.push_back({x1, y1, 1.0f, 1.0f, colour, u1, v1});
            // The two triangles, 0 1 2 and 1 2 3, wind in opposite directions, which is why
            // culling is turned off below.
            for (int k : {0, 1, 2, 1, 2, 3}) indices.push_back(static_cast<uint16_t>(first + k));
        }
        line_top += font_->LineHeight() * scale_y;
        begin = end + 1;
    }
    gfx::Device* device = gfx::display::GetDevice();
    if (vertices.empty() || !device) return 1;
    // Done after the layout, so a glyph first rasterised during this frame is in the texture too.
    font_->Upload();
    gfx::BaseTexture* texture = gfx::resources::GetBaseTexture(font_->texture);
    if (!texture) return 1;

    namespace display = gfx::display;
    display::SetRenderState(gfx::RS_ZENABLE, gfx::ZB_FALSE);
    display::SetRenderState(gfx::RS_ZWRITEENABLE, 0);
    display::SetRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
    display::SetRenderState(gfx::RS_FILLMODE, gfx::FILL_SOLID);
    // Texture times vertex colour, for colour and alpha alike; both sides are premultiplied, so
    // the product is as well.
    display::SetTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
    display::SetTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
    display::SetTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_DIFFUSE);
    display::SetTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_MODULATE);
    display::SetTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_TEXTURE);
    display::SetTextureStageState(0, gfx::TSS_ALPHAARG2, gfx::TA_DIFFUSE);
    display::SetTextureStageState(0, gfx::TSS_ADDRESSU, gfx::TADDRESS_CLAMP);
    display::SetTextureStageState(0, gfx::TSS_ADDRESSV, gfx::TADDRESS_CLAMP);
    display::SetTextureStageState(0, gfx::TSS_MAGFILTER, gfx::TEXF_LINEAR);
    display::SetTextureStageState(0, gfx::TSS_MINFILTER, gfx::TEXF_LINEAR);
    display::SetTextureStageState(0, gfx::TSS_MIPFILTER, gfx::TEXF_NONE);
    display::SetTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_DISABLE);
    display::SetTextureStageState(1, gfx::TSS_ALPHAOP, gfx::TOP_DISABLE);
    // IMAGE's five blends, for a premultiplied source: outside the glyphs the source is 0 and
    // leaves what lies below as it was, whatever the mode.
    auto blend = [](uint32_t source, uint32_t destination) {
        display::SetRenderState(gfx::RS_ALPHABLENDENABLE, 1);
        display::SetRenderState(gfx::RS_SRCBLEND, source);
        display::SetRenderState(gfx::RS_DESTBLEND, destination);
    };
    switch (blend_) {
        case gfx::kBlendAdditive:
            blend(gfx::BLEND_ONE, gfx::BLEND_ONE);
            break;
        case gfx::kBlendSubtractive:
            // Leaves below x (1 - source). The source colour already contains coverage and
            // opacity, so no alpha factor is needed.
            blend(gfx::BLEND_ZERO, gfx::BLEND_INVSRCCOLOR);
            break;
        // For example, below 0.5, colour 0.5 and a 0.5: the source is 0.25, and 0.5 x 0.25 + 0.5 x
        // 0.5 gives 0.375, halfway between 0.5 and the full product 0.25.
        case gfx::kBlendMultiply:  // below x (colour x a + 1 - a)
            blend(gfx::BLEND_DESTCOLOR, gfx::BLEND_INVSRCALPHA);
            break;
        case gfx::kBlendInvert:  // (1 - below) x colour x a + below x (1 - a)
            blend(gfx::BLEND_INVDESTCOLOR, gfx::BLEND_INVSRCALPHA);
            break;
        // Normal blending, also used for any value not listed above. The source is added as it is,
        // since multiplying by alpha again would darken the edges.
        default:
            blend(gfx::BLEND_ONE, gfx::BLEND_INVSRCALPHA);
            break;
    }
    device->SetVertexShader(gfx::FVF_XYZRHW | gfx::FVF_DIFFUSE | (1u << gfx::FVF_TEXCOUNT_SHIFT));
    device->SetTexture(0, texture);
    device->DrawIndexedPrimitiveUP(gfx::PT_TRIANGLELIST, 0, static_cast<uint32_t>(vertices.size()),
                                   static_cast<uint32_t>(indices.size() / 3), indices.data(),
                                   gfx::FMT_INDEX16, vertices.data(), sizeof(TextVertex));
    // Depth testing is the one state switched back here; the others keep the values set above.
    display::SetRenderState(gfx::RS_ZENABLE, gfx::ZB_TRUE);
    return 1;
}

}  // namespace qvn
