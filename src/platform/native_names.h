#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Rules on file names as the file system holds them (bytes, UTF-8 where
// valid). Names that are not valid UTF-8 keep their own bytes: their letters
// outside ASCII are left as they are.
namespace platform {

bool isAscii(QByteArrayView bytes);

// A name of a folder's tree ("a/b/x.jpg", a path below the folder): its
// folder's path with its "/" ("a/b/"; empty for a plain name), and the name
// inside that folder ("x.jpg").
inline QByteArrayView folderOfName(QByteArrayView name) {
    return name.first(name.lastIndexOf('/') + 1);
}
inline QByteArrayView leafOfName(QByteArrayView name) {
    return name.sliced(name.lastIndexOf('/') + 1);
}

// The bytes after the last "." of name; empty when there is none.
QByteArrayView extensionOf(QByteArrayView name);

// An extension in lower case: what the type list offers and a file type is
// matched by. Two extensions are one type when their keys are equal.
QByteArray extensionKey(QByteArrayView extension);
QByteArray upperCase(QByteArrayView bytes);

// The name folded for a case-insensitive order (UTF-8 case folding; ASCII
// letters only where the name is not valid UTF-8).
QByteArray foldedForSort(QByteArrayView name);

// How a file system that ignores letter case tells names apart: valid UTF-8
// by Unicode case folding, any other name by its bytes. Two names are one
// there when their keys are equal.
QByteArray caseKey(QByteArrayView name);
bool sameIgnoringCase(QByteArrayView a, QByteArrayView b);

// The name with its ASCII letters in the other case: upper case where it has
// a lower-case one, else lower case. Empty when it has no ASCII letter.
QByteArray otherCase(QByteArrayView name);

} // namespace platform
