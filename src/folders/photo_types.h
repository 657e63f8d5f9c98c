#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The types of photo and video the program knows: what a camera or a phone
// writes (JPEG, HEIF, AVIF, PNG, WebP, TIFF, the raw formats, MP4 and
// QuickTime, AVCHD), which the order by the date taken reads.

// Their extension keys (lower case, without the "."), in no order that matters.
const QList<QByteArray> &photoAndVideoTypes();

// Whether an extension key is one of them.
bool isPhotoOrVideoType(QByteArrayView extensionKey);

// Whether any of the keys is one of them.
bool anyPhotoOrVideoType(const QList<QByteArray> &extensionKeys);
