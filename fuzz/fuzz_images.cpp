// Fuzz target: picture files through the TGA, BMP, JPEG and PNG readers, the way the engine meets
// them: as a file opened through the file layer. Whatever loads is then converted and scaled,
// since a decoded but strange picture (a palette, an odd size) is input to those paths too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/file_layer.h"
#include "gfx/image.h"

namespace {

// One file per process, overwritten by every input: parallel fuzzing jobs do not share it. A
// plain array, so the exit handler never sees a destroyed string.
const char* InputPath() {
    static char path[64] = "";
    if (path[0] == '\0') {
        std::snprintf(path, sizeof path, "/tmp/qvn_fuzz_images_%d.bin", static_cast<int>(getpid()));
        std::atexit([] { std::remove(path); });
    }
    return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
    const qvn::ScopedDataFile file(qvn::OpenFile(InputPath(), "wb"));
    if (!file) return false;
    return (size == 0 || qvn::WriteFile(data, 1, size, file.get()) == size) &&
           qvn::FlushFile(file.get()) == 0;
}

void Exercise(const qvn::Image& picture) {
    qvn::Image texture;
    if (texture.Create({5, 3, 0, qvn::FormatRGB565}) == 0) texture.ResampleFrom(picture);
    qvn::Image copy;
    copy.Assign(picture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteInput(data, size)) return 0;
    using Reader = int (qvn::Image::*)(qvn::DataFile*);
    for (Reader reader : {&qvn::Image::LoadTga, &qvn::Image::LoadBmp, &qvn::Image::LoadJpeg,
                          &qvn::Image::LoadPng}) {
        const qvn::ScopedDataFile file(qvn::OpenFile(InputPath(), "rb"));
        if (!file) return 0;
        qvn::Image picture;
        if ((picture.*reader)(file.get()) == 0) Exercise(picture);
    }
    return 0;
}
