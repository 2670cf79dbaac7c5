// The picture shape of a demo: 4:3, as every demo was made until now, or 16:9. A demo declares
// it in its project settings, the tag file "<script>.cfg" beside its script, with an element
// <WIDESCREEN> inside <CONFIG>; without the file or the element it is 4:3.
//
// What it does: reads the shape (through the data file layer, so a release's archive answers
// too), gives the width of the 2D space effects lay out in (640 for 4:3; 853.33 for 16:9, the
// 640 x 480 conventions widened), and fits a picture of the shape into a frame of another (the
// largest one inside it, centred between black bars).
//
// What it does not do: apply the shape to drawing (the demo host sets the device's virtual
// screen from it), or write the settings file (the studio does).
#pragma once

#include <string>
#include <string_view>

namespace qvn {

enum class PictureShape { kStandard, kWide };  // 4:3, 16:9

inline constexpr float kVirtualHeight = 480.0f;
inline constexpr float kWideVirtualWidth = 480.0f * 16.0f / 9.0f;  // 853.33

// 640 or 853.33.
float VirtualWidthOf(PictureShape shape);
const char* ShapeName(PictureShape shape);  // "4:3", "16:9"

// The shape a settings text declares; false when the text is not a settings file (no <CONFIG>
// or not a tag file), with `shape` left as it was.
bool ParsePictureShape(std::string_view config_text, PictureShape* shape);
// The shape of the demo whose script is `script_path`, from `script_path` + ".cfg": 4:3 when
// there is no such file; a file that is not a settings file is reported by name (unless
// `report` is false: the load reports it) and gives 4:3.
PictureShape ReadPictureShape(const std::string& script_path, bool report = true);

struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// The largest picture of `shape` inside a frame of width x height, of even size, centred: the
// whole frame when the frame has the shape (within the rounding to even sizes).
PictureRect FitPicture(PictureShape shape, int width, int height);

}  // namespace qvn
