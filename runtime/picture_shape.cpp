/*
 * Turns a demo's settings text into a picture shape, and a shape into sizes and a label.
 * ReadPictureShape loads the file and hands its text to ParsePictureShape; failure at either step
 * leaves the 4:3 default standing. The other functions work from their arguments alone and need no
 * earlier call.
 */
#include "runtime/picture_shape.h"

#include <algorithm>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/tag_reader.h"

namespace qvn {

float VirtualWidthOf(PictureShape shape) {
    return shape == PictureShape::kWide ? kWideVirtualWidth : 640.0f;
}

const char* ShapeName(PictureShape shape) {
    return shape == PictureShape::kWide ? "16:9" : "4:3";
}

bool ParsePictureShape(std::string_view config_text, PictureShape* shape) {
    TagTree tree;
    if (ParseTagText(tree, config_text) != 0) return false;
    const TagNode* config = FindElement(GetRoot(tree), "CONFIG");
    if (config)
        *shape = FindElement(config, "WIDESCREEN") ? PictureShape::kWide : PictureShape::kStandard;
    // Both lookups must come before this, since they search the tree's nodes.
    DestroyTagTree(tree);
    return config != nullptr;
}

PictureShape ReadPictureShape(const std::string& script_path, bool report) {
    const std::string path = script_path + ".cfg";
    std::string text;
    PictureShape shape = PictureShape::kStandard;
    switch (ReadWholeFile(path, text)) {
        case FileReadStatus::kNotFound:
            return shape;
        case FileReadStatus::kReadError:
            if (report)
                ErrorBox("Cannot read the project settings %s: the demo plays in 4:3",
                         path.c_str());
            return shape;
        case FileReadStatus::kOk:
            break;
    }
    // The parse stands first so that it runs even when `report` is false; swapped, a quiet call
    // would always give 4:3.
    if (!ParsePictureShape(text, &shape) && report)
        ErrorBox(
            "The project settings %s are not a settings file (no <CONFIG>): the demo plays "
            "in 4:3",
            path.c_str());
    return shape;
}

PictureRect FitPicture(PictureShape shape, int width, int height) {
    const int across = shape == PictureShape::kWide ? 16 : 4;
    const int down = shape == PictureShape::kWide ? 9 : 3;
    // Starts as the whole frame, then one side is refitted: 4:3 in 1920 x 1080 compares 5760 with
    // 4320, so the width becomes 1440 and x 240.
    PictureRect picture{0, 0, width, height};
    // 64-bit products: a frame is at most 8192 wide, but the arithmetic should not care.
    if (static_cast<long long>(width) * down > static_cast<long long>(height) * across)
        picture.width =
            2 * static_cast<int>((static_cast<long long>(height) * across / down + 1) / 2);
    else
        picture.height =
            2 * static_cast<int>((static_cast<long long>(width) * down / across + 1) / 2);
    // Rounding up to even can overshoot an odd frame: 4:3 in 100 x 75 gives height 76, cut back to
    // 75.
    picture.width = std::min(picture.width, width);
    picture.height = std::min(picture.height, height);
    picture.x = (width - picture.width) / 2;
    picture.y = (height - picture.height) / 2;
    return picture;
}

}  // namespace qvn
