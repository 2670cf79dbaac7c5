// TEXT: lines of text drawn from a TrueType or OpenType font in the virtual 640 x 480 screen.
//
// Load parameters: "font size text". The font comes from data/fonts/ (read through the file
// layer, so it may sit in a demo's archive); size is the font's pixel size in the virtual
// screen (1 to 480); the text runs to the end of the line and may be empty.
//
// Text: UTF-8. The script upper-cases the letters a-z of every line, so they arrive as capitals;
// other characters keep what was typed. Escapes: \L writes the letters a-z that follow in
// lower case, \U in capitals again, \N breaks the line, \\ is a backslash. A character the font
// has no glyph for is reported (naming the font file) and left out; bytes that are not UTF-8
// are reported and shown as U+FFFD where the font has it.
//
// Commands: TEXT text (new text, the reveal starting again), POSITION x y (where the first
// line's box sits: its left edge, centre or right edge at x by the alignment, its top at y),
// ALIGN LEFT / CENTER / RIGHT, COLOR r g b [a] (0..1), BLEND ADDITIVE / SUBSTRACTIVE /
// MULTIPLY / INVERT / NORMAL (as IMAGE blends), FADEIN t, FADEOUT t, REVEAL rate (from the
// command's time, letters fade in one after another, `rate` a second; 0 shows them all).
//
// What it does not do: shape text (no ligatures, no right-to-left, no combining marks placed
// on their base letter), wrap lines, change the size after loading, or load a font again when
// its file changes while the studio plays (Reload does).
//
// Ownership: the instance owns its FreeType face, the font file's bytes and its glyph atlas
// (one texture from the resource manager, released in Unload). Glyphs are rasterised once, at
// load for the load text and every TEXT command of the script (through PrecacheCommand), and
// on first use for text arriving otherwise; the atlas is uploaded again only when it gained a
// glyph, never per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/effect.h"

namespace qvn {

class TextEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "TEXT";
    static constexpr const char* kTypeDescription = "Shows text in a TrueType or OpenType font";

    TextEffect();
    ~TextEffect() override;
    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override;
    int Start(float time) override;
    int Stop() override;
    int Reset() override;
    void PrecacheCommand(const char* command) override;
    int Update(float time) override;
    int Command(float time, const char* command) override;
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int GetLoadOptions(const OptionPair** options) override;
    int GetCommandOptions(const OptionPair** options) override;

    // The code points of the text shown now, line breaks as '\n' (tests).
    const std::u32string& Characters() const { return characters_; }
    // How many glyphs the atlas holds and how often it was uploaded (tests).
    int AtlasGlyphCount() const;
    int AtlasUploads() const;

  private:
    struct Font;
    enum class Align { kLeft, kCenter, kRight };

    // Decodes escapes and UTF-8 into code points, reporting what cannot be shown.
    std::u32string Decode(std::string_view text);
    void SetText(std::string_view text);
    bool Unseen(std::string_view command);

    std::unique_ptr<Font> font_;
    std::string load_text_;
    std::u32string characters_;
    float x_ = 320.0f, y_ = 240.0f;
    Align align_ = Align::kCenter;
    float red_ = 1.0f, green_ = 1.0f, blue_ = 1.0f, alpha_ = 1.0f;
    int blend_ = 0;
    bool fading_in_ = false, fading_out_ = false;
    float fade_start_ = 0.0f, fade_length_ = 0.0f;
    float reveal_rate_ = 0.0f, reveal_start_ = 0.0f;
};

}  // namespace qvn
