#pragma once

#include "app/dialogs.h"

#include <QPointer>

#include <vector>

class QMessageBox;

// The real dialogs: Qt's folder picker, message boxes and the desktop's
// handler for links.
class QtDialogs : public Dialogs {
public:
    QString chooseFolder(QWidget *owner, const QString &title, const QString &startFolder) override;
    void message(QWidget *owner, const QString &text, const QString &title, int style) override;
    bool openLink(const QUrl &url) override;
    int ask(QWidget *owner, const QString &text, const QString &title, const QStringList &buttons,
            const QString &none) override;
    void closeQuestions(QWidget *owner) override;
    std::optional<std::vector<std::int32_t>>
    cameraShifts(QWidget *owner, const std::vector<CameraClock> &cameras) override;

private:
    std::vector<QPointer<QMessageBox>> m_questions; // open, newest last
};
