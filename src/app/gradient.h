#pragma once

#include <QImage>

#include <array>
#include <cstdint>

// A colour as red + 256 * green + 65536 * blue.
constexpr std::uint32_t RGB(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) + 256u * static_cast<std::uint32_t>(g) +
           65536u * static_cast<std::uint32_t>(b);
}

struct GradientBand {
    int left = 0;
    int top = 0;    // inclusive
    int right = 0;  // exclusive
    int bottom = 0; // exclusive
    std::uint32_t colour = 0;
    bool operator==(const GradientBand &) const = default;
};

// The 64 horizontal bands that shade a surface of the given inner size from
// top towards bottom. Single-precision steps and half-to-even rounding, so
// band edges and colours come out exactly the same on every machine.
std::array<GradientBand, 64> gradientBands(float innerWidth, float innerHeight,
                                           std::uint32_t topColour, std::uint32_t bottomColour);

// The bands painted into an image of the given size.
QImage gradientImage(QSize size, std::uint32_t topColour, std::uint32_t bottomColour);
