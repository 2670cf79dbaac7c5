// The project document: what the studio edits and saves, apart from any window.
//
// The main window owns one document. It is rebuilt from the commands of every script that
// loads, it feeds the player a time-ordered command list after every change (Merge), and it is
// what Save writes. ScriptDocument, the document the studio starts with, keeps the loaded
// commands as they are; a document of effect rows that the worksheet edits replaces it by
// implementing the same operations.
//
// Ownership: the document owns copies of the commands; nothing in it points into the player.
#pragma once

#include <memory>
#include <string>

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
};

class ProjectDocument {
  public:
    virtual ~ProjectDocument() = default;
    // Rebuilds the document from the player's freshly loaded commands; 0, or -1 (reported).
    virtual int Import(ScriptPlayer& player) = 0;
    // Appends the commands to play, in time order, to `output`: only the loaded part, or all
    // of it. Returns the end tick (1/100 s), or -1 with `output` left empty.
    virtual int Merge(CommandList& output, bool everything) = 0;
    // Marks everything imported so far as loaded (playable).
    virtual void MarkLoaded() = 0;
    // Writes the project as a script to `path`, atomically; 0, or -1 with the old file intact.
    virtual int Write(const std::string& path) = 0;
    // Applies the project's settings file beside `script_path`; -1 when there is none.
    virtual int ReadConfig(const std::string& script_path) = 0;
    // The settings Write saves and ReadConfig fills; null when the document keeps none.
    virtual ProjectSettings* Settings() { return nullptr; }
    // Forgets the whole project.
    virtual void Clear() = 0;
    virtual bool Empty() const = 0;
};

// The loaded script's commands, kept as they are.
std::unique_ptr<ProjectDocument> MakeScriptDocument();

}  // namespace qvn::studio
