/*
 * Computes a vertical colour fade as 64 strips with integer edges and packed colours, then paints
 * them by unpacking each colour and filling its rectangle, so the arithmetic stays apart from the
 * drawing.
 */
#include "app/gradient.h"

#include <QColor>
#include <QPainter>

#include <cmath>

namespace {

struct Components {
    int red, green, blue;
};

Components split(std::uint32_t colour) {
    return {static_cast<int>(colour & 0xff), static_cast<int>((colour / 256) & 0xff),
            static_cast<int>((colour / 65536) & 0xff)};
}

// Follows the current rounding mode, by default ties to even: 2.5 gives 2, 3.5 gives 4.
int roundEven(float v) {
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

std::array<GradientBand, 64> gradientBands(float innerWidth, float innerHeight,
                                           std::uint32_t topColour, std::uint32_t bottomColour) {
    const float step = innerHeight / 64.0f;
    const Components top = split(topColour);
    const Components bottom = split(bottomColour);
    float r = static_cast<float>(top.red);
    float g = static_cast<float>(top.green);
    float b = static_cast<float>(top.blue);
    // Positive when a channel falls, hence the subtraction in the loop. From 0 to 64 gives -1, so
    // the last band holds 63, one step short of the bottom colour.
    const auto delta = [](int from, int to) {
        return static_cast<float>(static_cast<double>(from - to) / 64.0);
    };
    const float dr = delta(top.red, bottom.red);
    const float dg = delta(top.green, bottom.green);
    const float db = delta(top.blue, bottom.blue);

    std::array<GradientBand, 64> bands{};
    GradientBand band{0, 0, roundEven(innerWidth), roundEven(step), 0};
    float y = 0.0f;
    for (auto &out : bands) {
        band.colour = RGB(roundEven(r), roundEven(g), roundEven(b));
        out = band;
        r -= dr;
        g -= dg;
        b -= db;
        y += step;
        // Both edges round the same running sum, so a band starts where the previous one ended.
        // Height 100 gives edges 0, 2, 3, 5; under 64, some bands are empty.
        band.top = roundEven(y);
        band.bottom = roundEven(y + step);
    }
    return bands;
}

QImage gradientImage(QSize size, std::uint32_t topColour, std::uint32_t bottomColour) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage starts with uninitialised pixels.
    image.fill(Qt::black);
    QPainter painter(&image);
    for (const GradientBand &band :
         gradientBands(static_cast<float>(size.width()), static_cast<float>(size.height()),
                       topColour, bottomColour)) {
        const Components c = split(band.colour);
        painter.fillRect(QRect(band.left, band.top, band.right - band.left, band.bottom - band.top),
                         QColor(c.red, c.green, c.blue));
    }
    return image;
}
