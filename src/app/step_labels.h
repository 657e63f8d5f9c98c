#pragma once

class QAbstractButton;
class QLabel;

// Qt links a control to a label for assistive technology only where the
// label is a sibling whose buddy the control is: one control a label. A
// step's number names several controls ("7" the three letter cases), and
// some lie in a frame beside it; this links a button to such a label too.
void alsoLabelledBy(QAbstractButton *button, QLabel *label);
