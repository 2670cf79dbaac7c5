// qvnplay --watch: looks at the demo's data tree while it plays and reloads what changed,
// keeping the demo time (the caller seeks back to it).
//
// What it does: every kPollMs it takes a stat snapshot of data/ (runtime/data_reload.h). A
// change counts once two looks in a row agree, so a burst of saves or an editor's write and
// rename reloads once. Changed pictures, GLSL files, scene texts, music and videos reload the
// instances whose parameters name them, each only after a fresh instance loaded the new files
// without an error; shader files and textures reload the shared shader tables and every
// instance; the script reloads the whole demo once it parses. Errors go to the error sink
// (stderr in qvnplay); the instance or shader tables in use then stay.
//
// What it does not do: render or wait; the player's loop calls Poll between frames.
//
// Ownership: keeps its snapshots and the script path; the host stays the caller's. Drawing
// thread only, with the host's context current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/data_reload.h"

namespace qvn {
class DemoControl;
}

namespace qvn::player {

class DemoWatch {
  public:
    static constexpr uint64_t kPollMs = 200;

    // `script` is the demo's script as loaded; absolute, since loading changes directory.
    explicit DemoWatch(std::string script);

    // 1 something was reloaded (seek back to the time), 0 nothing to do, -1 the demo did not
    // load again (reported).
    int Poll(DemoControl& host, uint64_t now_ms);
    int Reloads() const { return reloads_; }

  private:
    int Reload(DemoControl& host, const std::vector<std::string>& changed);

    std::string script_;
    std::string data_directory_;
    DataSnapshot base_;
    DataSnapshot last_look_;
    uint64_t next_look_ms_ = 0;
    int reloads_ = 0;
};

}  // namespace qvn::player
