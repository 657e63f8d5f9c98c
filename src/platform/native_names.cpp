/*
 * Changes the letter case of file names held as bytes and compares them without regard to it. Pure
 * ASCII goes byte by byte through asciiLower or asciiUpper; other names are decoded to a QString,
 * changed there and encoded again, provided decoding loses nothing. No state is shared, and
 * extensionOf returns a view into the caller's bytes, which must outlive it.
 */
#include "platform/native_names.h"

#include <QString>

#include <algorithm>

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
    // Decoding puts U+FFFD in place of invalid bytes, so FF 41 comes back as EF BF BD 41, differs,
    // and has only its ASCII letters changed below.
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

// Unlike foldedForSort, this leaves even ASCII letters alone when decoding loses bytes: 41 FF and
// 61 FF get different keys.
QByteArray caseKey(QByteArrayView name) {
    if (isAscii(name)) {
        QByteArray key(name.size(), Qt::Uninitialized);
        std::transform(name.begin(), name.end(), key.begin(), asciiLower);
        return key;
    }
    const QString decoded = QString::fromUtf8(name);
    if (decoded.toUtf8() != name)
        return name.toByteArray();
    return decoded.toCaseFolded().toUtf8();
}

bool sameIgnoringCase(QByteArrayView a, QByteArrayView b) {
    if (isAscii(a) && isAscii(b)) // the common case: no conversion, no allocation
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return asciiLower(x) == asciiLower(y); });
    // One side may still be ASCII: the Kelvin sign, three bytes long, folds to a one-byte k, so
    // unequal sizes decide nothing here.
    return caseKey(a) == caseKey(b);
}

QByteArray otherCase(QByteArrayView name) {
    // IMG.jpg becomes IMG.JPG, IMG becomes img, and 123 comes out unchanged, which gives the empty
    // result.
    const bool hasLower =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    QByteArray out(name.size(), Qt::Uninitialized);
    std::transform(name.begin(), name.end(), out.begin(), hasLower ? asciiUpper : asciiLower);
    return out == name ? QByteArray() : out;
}

} // namespace platform
