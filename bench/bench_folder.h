#pragma once

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdint>

// A temporary folder of `count` empty files of mixed types, made once per
// size and removed when the program ends.
const QString &benchFolder(std::int64_t count);

// Creates `count` empty files named prefix + number + "." + ext in folder.
void makeNumberedFiles(const QString &folder, std::int64_t count, const char *prefix,
                       const char *ext);

// Adds the process's peak resident memory, in MB, to a benchmark's counters.
void reportPeakMemory(benchmark::State &state);
