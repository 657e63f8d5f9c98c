#pragma once

#include "catalogue/file_table.h"
#include "rename/naming.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// A rename asked for on the command line, its values checked: the same
// inputs the window's controls give.
struct RenameRequest {
    QString folder; // absolute and clean, as the journal records it
    // The extension keys, as the window's type list holds them: one type, or
    // several in one sequence, each file keeping its own extension.
    QList<QByteArray> types;
    bool photosAndVideos = false; // "fotos" alone: every photo and video type
    QString baseName;             // cleaned as the window cleans "Nuevo nombre"
    bool baseNameCleaned = false; // more than the blanks around it was dropped
    std::int64_t start = 1;
    FileOrder order = FileOrder::NameAscending;
    bool separatorOn = true;
    QChar separator = QLatin1Char('_');
    LetterCase letterCase = LetterCase::Lower;
    bool dryRun = false;
    // Each photo takes its raw file, its video and its sidecars with it.
    bool companions = true;
    // Cameras whose clock is moved, by the name --cameras gives them
    // ("sin cámara" for photos that name none), each with its seconds.
    QList<std::pair<QString, std::int32_t>> shifts;
    bool listCameras = false; // list the cameras instead of renaming
    // The files of every subfolder too, each renamed inside its own; one
    // sequence across them, or each folder numbered apart.
    bool subfolders = false;
    bool perFolder = false;
};

// What the program was asked to do. Read from the raw arguments before any
// application object exists, so that the command line needs no display.
struct CommandLine {
    enum class Action { Window, Help, Version, Rename, Undo, Runs, Recover, Forget, Invalid };
    Action action = Action::Window;
    QString error; // Invalid: why, in Spanish
    RenameRequest rename;
    // Undo (empty: the newest run of any folder), Recover, Forget.
    QString folder;
    // Forget: the path as given, which may be a journal's bare file name.
    QString named;
    bool finish = false; // Recover: finish the run, else put the old names back
};

// Any argument starting with "--" (before a lone "--") asks for the command
// line; otherwise the window starts and its arguments are read by
// windowFolder once Qt has taken its own options out.
CommandLine parseCommandLine(const QList<QByteArray> &arguments); // without the program's name
CommandLine parseCommandLine(int argc, char **argv);

QString helpText();
QString versionText();

// Carries out a command-line action (not Window) and returns the exit
// status: 0 done (every file renamed), 1 partly (some not), 2 bad input (a
// folder that does not exist or is not one included), 3 the folder is busy
// with another run or waits for a run cut short, 4 nothing was done: the
// state folder or its disk refused (read-only, another user's, full).
int runCommandLine(const CommandLine &line, int &argc, char **argv);
