#pragma once

#include "fixture.h"
#include "photo_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QTest>

// A camera card's tree, as tests of a folder's whole tree use it.

// secs since 1970 UTC of 3 August 2024 at h:m.
inline std::int64_t august3(int h, int m) {
    return QDateTime(QDate(2024, 8, 3), QTime(h, m), Qt::UTC).toSecsSinceEpoch();
}

// A photo taken on 3 August 2024 at h:m:s, as a camera writes it.
inline PhotoStamp at(int h, int m, int s = 0) {
    PhotoStamp stamp;
    stamp.dateTimeOriginal = QStringLiteral("2024:08:03 %1:%2:%3")
                                 .arg(h, 2, 10, QLatin1Char('0'))
                                 .arg(m, 2, 10, QLatin1Char('0'))
                                 .arg(s, 2, 10, QLatin1Char('0'))
                                 .toLatin1();
    return stamp;
}

// A card: a Canon's 100CANON (IMG_9990-9999, raw files beside two) and
// 101CANON (IMG_0001-0010) across the 9,999 wrap, 10:00 to 10:19, a
// phone's DCIM/Camera (a HEIC with its Live Photo's MOV) at 10:04:30, a
// hidden folder, a link to a folder outside, and MISC.
inline void makeCameraCard(const QString &card, const QString &outside) {
    const QString canon100 = card + "/DCIM/100CANON", canon101 = card + "/DCIM/101CANON";
    for (const QString &folder :
         {canon100, canon101, card + "/DCIM/Camera", card + "/DCIM/.thumbnails", card + "/MISC"})
        QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 10; ++i) {
        QVERIFY(makePhoto(canon100, QStringLiteral("IMG_99%1.JPG").arg(90 + i), at(10, i)));
        QVERIFY(makePhoto(canon101, QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QChar('0')),
                          at(10, 10 + i)));
    }
    makeFile(canon100, "IMG_9990.CR2", 5);
    makeFile(canon100, "IMG_9999.CR2", 5);
    QVERIFY(makePhoto(card + "/DCIM/Camera", "IMG_1234.HEIC", at(10, 4, 30), PhotoFormat::Heic));
    MovieStamp movie;
    movie.movieCreated = movie.trackCreated = movie.mediaCreated = august3(10, 4) + 30;
    movie.brand = "qt  ";
    QVERIFY(writeFileAt(QFile::encodeName(card + "/DCIM/Camera/IMG_1234.MOV"), movieBytes(movie)));
    QVERIFY(makePhoto(card + "/DCIM/.thumbnails", "IMG_9990.JPG", at(9, 0)));
    QVERIFY(makePhoto(outside, "FUERA.JPG", at(9, 0)));
    QVERIFY(QFile::link(outside, card + "/DCIM/enlace"));
    makeFile(card + "/MISC", "version.txt", 3);
}
