// qvn_make_scenes: writes the procedural glTF test scenes into a directory.
//   qvn_make_scenes DIRECTORY [cube|showcase|skinned|grid
//   [TRIANGLES]|stage|hall|tunnel|spikes|forge]...
// Without a scene name it writes cube and showcase.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/scenes/gltf_scenes.h"

// Turns the command line into calls to the scene writers, run in argument order with one output
// directory and one error string between them. The first writer that fails ends the loop, and its
// message is printed with exit status 1. Status 2 means bad usage; scenes written before an
// unknown name stay on disk.
int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr,
                     "usage: qvn_make_scenes DIRECTORY [cube|showcase|skinned|grid "
                     "[TRIANGLES]|stage|hall|tunnel|spikes|forge]...\n");
        return argc < 2 ? 2 : 0;
    }
    const std::string directory = argv[1];
    std::string error;
    bool ok = true;
    if (argc == 2) {
        // The && skips showcase when cube fails, so the error still describes cube.
        ok = qvn::tools::WriteCubeScene(directory, error) &&
             qvn::tools::WriteShowcaseScene(directory, error);
    }
    for (int i = 2; ok && i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "cube") {
            ok = qvn::tools::WriteCubeScene(directory, error);
        } else if (name == "showcase") {
            ok = qvn::tools::WriteShowcaseScene(directory, error);
        } else if (name == "skinned") {
            ok = qvn::tools::WriteSkinnedScene(directory, error);
        } else if (name == "stage") {
            ok = qvn::tools::WriteStageScene(directory, error);
        } else if (name == "hall") {
            ok = qvn::tools::WriteHallScene(directory, error);
        } else if (name == "tunnel") {
            ok = qvn::tools::WriteTunnelScene(directory, error);
        } else if (name == "spikes") {
            ok = qvn::tools::WriteSpikesScene(directory, error);
        } else if (name == "forge") {
            ok = qvn::tools::WriteForgeScene(directory, error);
        } else if (name == "grid") {
            int triangles = 200000;
            // The count is optional and is consumed only when it parses as positive: "grid 5000
            // cube" asks for 5000 triangles and ++i steps past the number, while in "grid cube"
            // atoi gives 0, so the default stays and cube is handled on the next pass.
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) triangles = std::atoi(argv[++i]);
            ok = qvn::tools::WriteGridScene(directory, triangles, error);
        } else {
            std::fprintf(stderr, "qvn_make_scenes: unknown scene %s\n", name.c_str());
            return 2;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "qvn_make_scenes: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
