#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

// A camera of the listed photos, as the clock dialog shows it.
struct CameraClock {
    QString name;               // its model, or "sin cámara"
    QString summary;            // how many photos it dated, and from when to when
    std::int32_t shiftSecs = 0; // how far its clock is moved now
};

// Everything the window asks of the user or of the desktop goes through here,
// so tests can answer for the user.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal folder picker opening at startFolder (the user's home when that
    // is empty or gone); the empty text when nothing usable was chosen.
    virtual QString chooseFolder(QWidget *owner, const QString &title,
                                 const QString &startFolder) = 0;
    // Modal message with an OK button; style 16 = stop icon, 64 = information icon,
    // 48 = warning icon, 0 = none. Returns when the user has closed it.
    virtual void message(QWidget *owner, const QString &text, const QString &title, int style) = 0;
    // Hands a link (mailto:) to the desktop; false when nothing took it.
    virtual bool openLink(const QUrl &url) = 0;
    // A question with its buttons, and a last one (`none`) that chooses
    // nothing; the index of the button chosen, -1 for `none` or when the
    // box was closed without a choice.
    virtual int ask(QWidget *owner, const QString &text, const QString &title,
                    const QStringList &buttons, const QString &none) = 0;
    // Closes any question still open over owner, as if it had been closed
    // without a choice: what it asked about is over.
    virtual void closeQuestions(QWidget *owner) = 0;
    // Asks how far to move each camera's clock (days, hours, minutes and
    // seconds, ahead or back); each camera's shift in seconds, in the order
    // given, or none when the user cancelled.
    virtual std::optional<std::vector<std::int32_t>>
    cameraShifts(QWidget *owner, const std::vector<CameraClock> &cameras) = 0;
};
