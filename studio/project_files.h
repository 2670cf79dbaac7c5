// Project files: the worksheet's rows as a playable command list, as a script file with its
// settings file beside it, and back; and the project document, which holds the rows.
//
// A project is the script (plain text the engine plays without the studio) and "<script>.cfg",
// a tag file with the BPM guide, the sound switches and the picture shape. Both are written through
// a temporary file and renamed into place, and only after everything to write has been formatted: a
// failed save leaves both old files byte for byte as they were. Lines are never cut.
//
// The functions do not own the rows (the document does) nor the instances (the script player
// does). The document owns its rows and settings, never the instances its rows name.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/worksheet_model.h"

namespace qvn {
class CommandList;
class ScriptPlayer;
}  // namespace qvn

namespace qvn::studio {

// What a project keeps beside its script, in the ".cfg" file.
struct ProjectSettings {
    bool bpm_guide = false;
    int guide_start = 0;  // ticks
    int bpm = 120;
    bool no_sound = false;
    bool no_sound_on_stop = false;
    bool widescreen = false;  // a 16:9 picture (runtime/picture_shape.h); else 4:3
};

// What a script read with its notes holds besides its rows, so that a save writes the user's
// comments and layout back. Rows keep their own lines' notes and items their commands'.
struct ScriptLayout {
    // The studio's section headers are written: always for a project begun in the studio, and
    // for a loaded script only when it had them (they are recognised, not kept as comments).
    bool headers = true;
    std::map<int, LineNotes> syncs;  // the SYNCTIME line read at each tick
    std::string tail;                // what followed the last line

    // The script as read, line by line, so that a save writes back every line no edit touched
    // byte for byte, in its place. Empty when the script was not read with its lines.
    struct SourceLine {
        CommandKind kind = CommandKind::kNone;
        int tick = 0;       // the tick of the SYNCTIME it follows (the running latest)
        std::string bytes;  // the comments before it, its words, what follows to its newline
        std::string words;  // its words as the engine reads them, one blank apart
        LineNotes notes;
        // Whether a row or an item stood for the line when it was read: such a line goes when
        // what stood for it is gone. Other lines (a SYNCTIME, a second declaration) stay.
        bool claimed = false;
    };
    std::vector<SourceLine> lines;
    bool has_lines = false;
    // By the index of a row's FXINSTANCE line: its FXLAYER lines and the layer they gave.
    struct RowSource {
        std::vector<int> layer_lines;
        int layer = 0;
    };
    std::map<int, RowSource> rows;
};

// A SYNCTIME value for `tick` with the fewest digits that read back as the same tick's time,
// and at least one decimal ("17.2", "3.0").
std::string SyncTimeText(int tick);

// The rows' items merged by tick into `output` (emptied first), after one FXINSTANCE per row
// taken (loaded rows, or all with `all_rows`) and a SYNCTIME 0. Returns the end tick (0 with
// no items), or -1 with `output` empty.
int MergeScript(const EffectRows& rows, CommandList& output, bool all_rows);

// The whole script file text for the rows; 0, or -1 when the merge failed. A loaded script
// may run on past its last item (a last SYNCTIME with nothing after it sets a demo's length):
// `length` keeps that end with a last SYNCTIME line when it lies beyond every item.
// With a `layout`, lines read from a script come back with their comments, blank lines and
// words as typed, and the studio adds only what the rows need beyond them: a SYNCTIME for a
// tick no line was read at, and the headers when the layout asks for them. A comment goes
// with its line: when the line is deleted, so is the comment.
int FormatProjectScript(const EffectRows& rows, std::string& text, int length = 0,
                        const ScriptLayout* layout = nullptr);
// The ".cfg" text for the settings.
std::string FormatConfig(const ProjectSettings& settings);
// Applies a ".cfg" text to `settings`: the guide only when BPMGUIDE is present (START and BPM
// only when they hold an integer), the sound switches always. 0, or -1 with `settings`
// unchanged when the text is not a settings file.
int ApplyConfigText(std::string_view text, ProjectSettings& settings);
// The same for the file `script_path` + ".cfg"; -1 with nothing changed when it is missing.
int ReadConfig(const std::string& script_path, ProjectSettings& settings);

// Writes `script_path` + ".cfg" and then `script_path`; 0, or -1 with both old files intact.
int WriteProject(const std::string& script_path, const EffectRows& rows,
                 const ProjectSettings& settings, int length = 0,
                 const ScriptLayout* layout = nullptr);

// Rebuilds `rows` from the player's loaded commands. 0 with the end tick in `end_tick`, or -1
// (a command for an undeclared instance is reported) with the rows built so far. `noted`, the
// same script parsed with its notes (ParseScriptKeepingNotes), gives rows and items their
// lines' notes and `layout` its SYNCTIME notes; it is ignored unless it matches the player's
// commands line for line.
int ImportScript(const ScriptPlayer& player, EffectRows& rows, int* end_tick,
                 const CommandList* noted = nullptr, ScriptLayout* layout = nullptr);

// The project document: what the studio edits and saves, apart from any window. The main
// window owns one; it is rebuilt from the commands of every script that loads, feeds the
// player a time-ordered command list after every change (Merge), and is what Save writes.
class RowsDocument {
  public:
    // Rebuilds the rows from the player's freshly loaded commands; 0, or -1 (reported). The
    // script file the player loaded, read again here with its notes, gives the rows its
    // comments and words as typed; without it (or unreadable) a save lays the script out anew.
    int Import(ScriptPlayer& player, const std::string& script_path = std::string());
    // Appends the commands to play, in time order, to `output`: only the loaded rows, or all
    // of them. Returns the end tick (1/100 s), or -1 with `output` left empty.
    int Merge(CommandList& output, bool everything);
    // Marks every row imported so far as loaded (playable).
    void MarkLoaded();
    // Writes the project as a script to `path` with its settings file beside it; 0, or -1 with
    // both old files intact.
    int Write(const std::string& path);
    // Applies the project's settings file beside `script_path`; -1 when there is none.
    int ReadConfig(const std::string& script_path);
    // Forgets the whole project.
    void Clear();
    bool Empty() const { return rows_.empty(); }

    EffectRows& Rows() { return rows_; }
    // What Write saves and ReadConfig fills.
    ProjectSettings& Settings() { return settings_; }
    // The loaded script's own end: its last SYNCTIME, even past every item.
    int ImportedLength() const { return imported_length_; }

  private:
    EffectRows rows_;
    ProjectSettings settings_;
    std::optional<ScriptLayout> layout_;  // set while the rows come from a script's lines
    int imported_length_ = 0;
};

std::unique_ptr<RowsDocument> MakeRowsDocument();

}  // namespace qvn::studio
