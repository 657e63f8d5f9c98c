#include "platform/native_names.h"

#include <QString>

namespace platform {

namespace {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

template <class Convert, class Fallback>
QByteArray convert(QByteArrayView bytes, Convert text, Fallback byte) {
    QByteArray out(bytes.size(), Qt::Uninitialized);
    if (isAscii(bytes)) {
        std::transform(bytes.begin(), bytes.end(), out.begin(), byte);
        return out;
    }
    const QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() == bytes)
        return text(decoded).toUtf8();
    std::transform(bytes.begin(), bytes.end(), out.begin(), byte);
    return out;
}

} // namespace

bool isAscii(QByteArrayView bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QByteArrayView extensionOf(QByteArrayView name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? QByteArrayView() : name.sliced(dot + 1);
}

QByteArray extensionKey(QByteArrayView extension) {
    return convert(
        extension, [](const QString &s) { return s.toLower(); }, asciiLower);
}

QByteArray upperCase(QByteArrayView bytes) {
    return convert(
        bytes, [](const QString &s) { return s.toUpper(); }, asciiUpper);
}

QByteArray foldedForSort(QByteArrayView name) {
    return convert(
        name, [](const QString &s) { return s.toCaseFolded(); }, asciiLower);
}

} // namespace platform
