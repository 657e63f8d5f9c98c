/*
 * Checks that a vertical two-colour gradient is cut into 64 full-width bands, and that the image
 * painted from the same inputs shows them. Exact edges and colours are compared for two sizes
 * through one shared helper, while a data-driven test checks the tiling at four heights. The tests
 * share no state, so their order does not matter.
 */
#include "app/gradient.h"

#include <QTest>

namespace {
struct Expected {
    int band; // counting from 1
    int top, bottom;
    std::uint32_t colour;
};
void checkBands(const std::array<GradientBand, 64> &bands, std::initializer_list<Expected> cases) {
    for (const Expected &e : cases) {
        const GradientBand &b = bands[static_cast<size_t>(e.band - 1)];
        QCOMPARE(b.top, e.top);
        QCOMPARE(b.bottom, e.bottom);
        QCOMPARE(b.colour, e.colour);
    }
}
} // namespace

class TestGradient : public QObject {
    Q_OBJECT
private slots:
    void pictureBoxExample() {
        const auto bands = gradientBands(527, 323, RGB(0, 128, 255), RGB(0, 0, 64));
        // Each band is 323 / 64 = 5.047 high with edges rounded: band 33 starts at 32 * 5.047 =
        // 161.5, so 162. Colours move by 1/64 of the difference per band, so band 64 is still one
        // step short of the end colour: green 128 - 63 * 2 = 2.
        checkBands(bands, {{1, 0, 5, RGB(0, 128, 255)},
                           {2, 5, 10, RGB(0, 126, 252)},
                           {33, 162, 167, RGB(0, 64, 160)},
                           {64, 318, 323, RGB(0, 2, 67)}});
        for (const GradientBand &b : bands) {
            QCOMPARE(b.left, 0);
            QCOMPARE(b.right, 527);
        }
    }

    void windowExample() {
        checkBands(gradientBands(569, 372, RGB(0, 0, 64), RGB(0, 128, 255)),
                   {{1, 0, 6, RGB(0, 0, 64)},
                    {2, 6, 12, RGB(0, 2, 67)},
                    {64, 366, 372, RGB(0, 126, 252)}});
    }

    // Every band, not just the examples: edges shared without gap or overlap,
    // the whole height covered, colours running evenly towards the bottom.
    void bandsTileTheSurface_data() {
        QTest::addColumn<int>("height");
        QTest::newRow("picture box") << 323;
        QTest::newRow("window") << 372;
        QTest::newRow("shorter than 64") << 40;
        QTest::newRow("exact multiple") << 128;
    }
    void bandsTileTheSurface() {
        QFETCH(int, height);
        const auto bands =
            gradientBands(100, static_cast<float>(height), RGB(0, 128, 255), RGB(0, 0, 64));
        QCOMPARE(bands.front().top, 0);
        QCOMPARE(bands.back().bottom, height);
        for (size_t k = 1; k < bands.size(); ++k) {
            QCOMPARE(bands[k].top, bands[k - 1].bottom);
            // Equality must pass: at height 40 at least 24 of the 64 bands are empty.
            QVERIFY(bands[k].bottom >= bands[k].top);
            // Green is the middle byte and falls from 128 to 0 here.
            QVERIFY((bands[k].colour >> 8 & 0xff) <= (bands[k - 1].colour >> 8 & 0xff));
        }
    }

    void equalColoursAreFlat() {
        for (const GradientBand &b : gradientBands(10, 100, RGB(10, 20, 30), RGB(10, 20, 30)))
            QCOMPARE(b.colour, RGB(10, 20, 30));
    }

    void imageHoldsTheBands() {
        const QImage image = gradientImage(QSize(527, 323), RGB(0, 128, 255), RGB(0, 0, 64));
        QCOMPARE(image.size(), QSize(527, 323));
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(0, 128, 255));
        // Row 7 lies in band 2, rows 5 to 9, as bottom is exclusive.
        QCOMPARE(QColor(image.pixel(526, 7)), QColor(0, 126, 252));
        QCOMPARE(QColor(image.pixel(300, 164)), QColor(0, 64, 160));
        QCOMPARE(QColor(image.pixel(10, 322)), QColor(0, 2, 67));
    }
};

QTEST_MAIN(TestGradient)
#include "test_gradient.moc"
