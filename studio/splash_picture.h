// The start-up picture, drawn in code: 355 by 409 pixels.
#pragma once

#include <QPixmap>

namespace qvn::studio {

inline constexpr int kSplashWidth = 355;
inline constexpr int kSplashHeight = 409;

QPixmap DrawSplashPicture();

}  // namespace qvn::studio
