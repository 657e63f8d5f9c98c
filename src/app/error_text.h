#pragma once

#include <QString>

// A failure of the file system (an errno value) in plain Spanish, for the user.
QString describeError(int error);

// Why a folder cannot be read; one that was never there did not "go".
QString whyUnreadable(int error);

// A subfolder left out of a listing of a folder's tree, and why.
QString skippedFolderText(const QString &folder, const QByteArray &subfolder, int error);
