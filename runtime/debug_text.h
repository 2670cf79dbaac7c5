// The debug text printer: the statistics overlay's bitmap font. Text is laid out on the
// 640 x 480 virtual screen, upper-cased, turned into textured quads and drawn at once through
// the batch queue with the shader "DEBUG_00" (an automatic shader over the texture
// data/textures/debug_00.tga when no shader file defines it). Characters without a picture
// (anything outside codes 32 to 96 after upper-casing) are skipped without moving the pen.
#pragma once

namespace qvn {

int StartDebugText();  // 0, or -1 when the font cannot be acquired
int StopDebugText();
// x in pixels of the virtual screen, y the pen's baseline. Printing while stopped draws with
// the fallback shader.
int PrintDebugText(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace qvn
