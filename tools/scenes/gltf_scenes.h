// Procedural test scenes written as glTF 2.0 (a .gltf file with its .bin buffer and the picture
// files it refers to): the inputs that exercise qvnexport in tests and benchmarks, and the
// sample demo's 3D scenes.
//
//   cube       a closed unit cube centred on the origin, one material, no camera
//   showcase   a hierarchy: a scaled base with an animated child arm (one second), a helper
//              carrying a lamp, a floor; a camera; a point, a directional and a spot light;
//              four materials (flat colour, external TGA, external BMP as self-illumination,
//              embedded PNG), two primitives merged in one node
//   skinned    a box bent by two bones (the upper half on one, the lower half on both)
//   grid       a wavy surface of exactly the requested number of triangles and a camera
//   stage      the sample demo's 3D section: a textured orb spinning and bobbing over a mirror
//              floor (material "MIRROR"), pillars, orbiting moons, a far room for the fog, a
//              directional and a point light, an animated camera (Orbit) and two still ones
//              (Low, High); its textures are the demo's rock.tga and gradient.tga
//   hall       the special objects' hall: a spherical object, a beat ball, a distort ball and a
//              particle emitter ("@" placeholders), two lights, a sweeping camera (Sweep)
//   tunnel     the trauma tunnel ("@TRAUMA01", shader "trauma") and a camera inside it (Inside)
//   spikes     a spike tube ("@SPIKETUBE01") and a camera flying along it (Fly)
//   forge      a floor in the metaball grid (0..64), a turning blade casting shadows, three
//              beam-casting lamps on posts, four circling metaballs, a sun and a fill light,
//              a camera (Orbit)
//
// Every writer returns false with `error` naming the file it could not write.
#pragma once

#include <string>

namespace qvn::tools {

bool WriteCubeScene(const std::string& directory, std::string& error);
bool WriteShowcaseScene(const std::string& directory, std::string& error);
bool WriteSkinnedScene(const std::string& directory, std::string& error);
// `triangles` is rounded up to an even number (the grid is made of quads).
bool WriteGridScene(const std::string& directory, int triangles, std::string& error);
bool WriteStageScene(const std::string& directory, std::string& error);
bool WriteHallScene(const std::string& directory, std::string& error);
bool WriteTunnelScene(const std::string& directory, std::string& error);
bool WriteSpikesScene(const std::string& directory, std::string& error);
bool WriteForgeScene(const std::string& directory, std::string& error);

}  // namespace qvn::tools
