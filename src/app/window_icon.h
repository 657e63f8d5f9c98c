#pragma once

#include <QIcon>

// The program's icon in every size a desktop asks for: the same pictures the
// install puts in the hicolor theme (data/icons), compiled into the program.
QIcon tovimarIcon();
