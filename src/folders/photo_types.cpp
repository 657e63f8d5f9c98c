#include "folders/photo_types.h"

#include <algorithm>

const QList<QByteArray> &photoAndVideoTypes() {
    static const QList<QByteArray> types = {
        // Photos as cameras and phones write them.
        "jpg", "jpeg", "heic", "heif", "avif", "png", "webp", "tif", "tiff",
        // Raw files: DNG, Canon, Nikon, Sony, Olympus, Panasonic, Fujifilm,
        // Pentax, Samsung, Sigma.
        "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "sr2", "orf", "rw2", "raf", "pef", "srw",
        "x3f",
        // Videos: MP4, QuickTime, phones' 3GP, AVCHD's MPEG transport streams.
        "mp4", "mov", "m4v", "3gp", "mts", "m2ts"};
    return types;
}

bool isPhotoOrVideoType(QByteArrayView extensionKey) {
    const QList<QByteArray> &types = photoAndVideoTypes();
    return std::any_of(types.begin(), types.end(),
                       [&](const QByteArray &type) { return type == extensionKey; });
}

bool anyPhotoOrVideoType(const QList<QByteArray> &extensionKeys) {
    return std::any_of(extensionKeys.begin(), extensionKeys.end(),
                       [](const QByteArray &key) { return isPhotoOrVideoType(key); });
}
