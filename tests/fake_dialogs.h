#pragma once

#include "app/dialogs.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <utility>

// Answers the window's dialogs for a test and records what it was shown.
class FakeDialogs : public Dialogs {
public:
    struct Message {
        QString text;
        QString title;
        int style;
    };

    std::deque<QString> folderAnswers; // what the folder picker returns, in turn
    QStringList folderTitles;
    QStringList folderStarts; // the folder each picker was asked to open at
    std::vector<Message> messages;
    std::vector<QUrl> links;
    // The cameras each clock dialog showed, and what it answers, in turn
    // (none: cancelled, also once they run out).
    std::vector<std::vector<CameraClock>> clocksShown;
    std::deque<std::optional<std::vector<std::int32_t>>> clockAnswers;
    struct Question {
        QString text;
        QString title;
        QStringList buttons;
        QString none; // the button that chooses nothing
    };
    std::vector<Question> questions;
    std::deque<int> answers; // what ask() returns, in turn; -1 once they run out
    // Runs while a question is "open", for tests that let time pass then.
    std::function<void(const Question &)> onAsk;
    // What the window was shown and closed, in order: "ask", "close", "message".
    QStringList events;
    bool linkOpens = true;
    // Runs while a message is "open", for tests that look at the window then.
    std::function<void(const Message &)> onMessage;

    std::optional<std::vector<std::int32_t>>
    cameraShifts(QWidget *, const std::vector<CameraClock> &cameras) override {
        clocksShown.push_back(cameras);
        if (clockAnswers.empty())
            return std::nullopt;
        auto answer = clockAnswers.front();
        clockAnswers.pop_front();
        return answer;
    }
    QString chooseFolder(QWidget *, const QString &title, const QString &startFolder) override {
        folderTitles << title;
        folderStarts << startFolder;
        if (folderAnswers.empty())
            return {};
        QString answer = folderAnswers.front();
        folderAnswers.pop_front();
        return answer;
    }
    void message(QWidget *, const QString &text, const QString &title, int style) override {
        events << QStringLiteral("message");
        messages.push_back({text, title, style});
        if (onMessage)
            onMessage(messages.back());
    }
    int ask(QWidget *, const QString &text, const QString &title, const QStringList &buttons,
            const QString &none) override {
        events << QStringLiteral("ask");
        questions.push_back({text, title, buttons, none});
        m_open = true;
        if (onAsk)
            onAsk(questions.back());
        const bool closed = !std::exchange(m_open, false);
        if (closed || answers.empty())
            return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void closeQuestions(QWidget *) override {
        events << QStringLiteral("close");
        m_open = false;
    }
    bool openLink(const QUrl &url) override {
        links.push_back(url);
        return linkOpens;
    }

private:
    bool m_open = false;
};
