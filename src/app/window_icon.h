#pragma once

#include <QIcon>

// The program's own 32 x 32 icon, drawn at run time: a blue gradient tile with
// a stack of numbered file cards.
QIcon tovimarIcon();
