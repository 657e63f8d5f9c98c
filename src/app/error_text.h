#pragma once

#include "platform/file_list.h"

#include <QString>

#include <vector>

// A failure of the file system (an errno value) in plain Spanish, for the user.
QString describeError(int error);

// Why a folder cannot be read; one that was never there did not "go".
QString whyUnreadable(int error);

// A subfolder left out of a listing of a folder's tree, and why.
QString skippedFolderText(const QString &folder, const QByteArray &subfolder, int error);

// The list's tool tip after a listing of a folder's tree: the subfolders
// left out, each with why; empty when none was.
QString skippedFoldersText(const QString &folder,
                           const std::vector<platform::FileList::Skipped> &skipped);
