/*
 * Paints the picture from back to front into an off-screen image, each layer over the ones before:
 * sky, rings, glow, waveform, text and border. The image starts with undefined pixels, so the
 * opaque sky fill has to come first and cover all of it. Ending the painter completes the drawing
 * before the image becomes a pixmap.
 */
#include "studio/splash_picture.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

#include <cmath>

namespace qvn::studio {

QPixmap DrawSplashPicture() {
    QImage image(kSplashWidth, kSplashHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // A night sky, darker at the bottom, where the name sits.
    QLinearGradient sky(0, 0, 0, kSplashHeight);
    sky.setColorAt(0.0, QColor(24, 18, 64));
    sky.setColorAt(0.55, QColor(10, 8, 28));
    sky.setColorAt(1.0, QColor(2, 2, 6));
    painter.fillRect(image.rect(), sky);

    // Concentric rings: a beat rippling out from the centre of the picture.
    const QPointF centre(kSplashWidth / 2.0, 160.0);
    // Radii run from 22 to 142, which keeps the outermost ring inside the picture: its top is at y
    // = 18.
    for (int ring = 0; ring < 9; ++ring) {
        const double radius = 22.0 + ring * 15.0;
        QColor colour =
            QColor::fromHsvF(static_cast<float>(std::fmod(0.52 + ring * 0.045, 1.0)), 0.75f, 1.0f);
        // Alpha falls from 0.85 to 0.17 over the nine rings; an index above 10 would make it
        // negative.
        colour.setAlphaF(static_cast<float>(0.85 - ring * 0.085));
        painter.setPen(QPen(colour, 3.0 - ring * 0.22));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, radius, radius);
    }
    QRadialGradient glow(centre, 60.0);
    glow.setColorAt(0.0, QColor(255, 255, 255, 230));
    glow.setColorAt(0.3, QColor(120, 220, 255, 160));
    glow.setColorAt(1.0, QColor(120, 220, 255, 0));
    painter.setPen(Qt::NoPen);
    // The gradient reaches full transparency at radius 60, the same as the ellipse, so no edge
    // shows.
    painter.setBrush(glow);
    painter.drawEllipse(centre, 60.0, 60.0);

    // A waveform across the rings, like the music under a demo.
    QPainterPath wave;
    for (int x = 0; x <= kSplashWidth; x += 3) {
        const double phase = x / static_cast<double>(kSplashWidth) * 6.2832 * 3.0;
        // Half a sine arch brings the three wave cycles to zero height at the left edge and almost
        // to zero at the right.
        const double envelope = std::sin(x / static_cast<double>(kSplashWidth) * 3.14159);
        const double y = centre.y() + std::sin(phase) * 26.0 * envelope;
        if (x == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    painter.setPen(QPen(QColor(255, 190, 90, 220), 2.0));
    // The glow is still the current brush and would otherwise fill the path.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wave);

    // The name.
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(38);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(240, 240, 255));
    painter.drawText(QRectF(0, 300, kSplashWidth, 46), Qt::AlignCenter, QStringLiteral("quorvane"));
    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(18);
    subtitle.setLetterSpacing(QFont::AbsoluteSpacing, 6.0);
    painter.setFont(subtitle);
    painter.setPen(QColor(150, 200, 255));
    painter.drawText(QRectF(0, 346, kSplashWidth, 26), Qt::AlignCenter, QStringLiteral("STUDIO"));

    painter.setPen(QPen(QColor(255, 255, 255, 60), 1.0));
    // The half-pixel inset puts the one-pixel line exactly on the outermost pixels, so
    // antialiasing does not spread it over two.
    painter.drawRect(QRectF(0.5, 0.5, kSplashWidth - 1.0, kSplashHeight - 1.0));
    painter.end();
    return QPixmap::fromImage(image);
}

}  // namespace qvn::studio
