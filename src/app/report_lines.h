#pragma once

#include "app/run_messages.h"
#include "platform/file_system.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>

// What the reports of a run and of a restore share: the lines about files
// that did not end as planned, and the words for a folder that went away.
namespace report_lines {

constexpr int kListedFailures = 10;

inline QString count(qsizetype n) {
    return spanishCount(n);
}

inline QString name(QByteArrayView bytes) {
    return platform::decodeName(bytes);
}

// The lines about files that did not end as planned: every one left under a
// name that is neither its old nor its new one, then the first few others.
// Lines past those are only counted, never made.
class FailureLines {
public:
    void stranded(QString line) { m_stranded << std::move(line); }
    template <class Make> void other(const Make &make) {
        if (m_others.size() < kListedFailures)
            m_others << make();
        ++m_otherCount;
    }
    qsizetype count() const { return m_stranded.size() + m_otherCount; }
    void appendTo(QString &text) const {
        for (const QString &line : m_stranded)
            text += QLatin1Char('\n') + line;
        for (const QString &line : m_others)
            text += QLatin1Char('\n') + line;
        if (m_otherCount > m_others.size())
            text += QStringLiteral("\n…");
    }

private:
    QStringList m_stranded, m_others;
    qsizetype m_otherCount = 0;
};

// Steps never tried because the folder went away, which the report counts
// rather than lists.
inline bool untried(const RunReport &report, const StepOutcome &o) {
    return report.unavailable != 0 && o.state == StepState::LeftAsItWas &&
           o.error == report.unavailable;
}

inline qsizetype untriedCount(const RunReport &report) {
    return std::count_if(report.outcomes.begin(), report.outcomes.end(),
                         [&](const StepOutcome &o) { return untried(report, o); });
}

// What a run cut short by its folder going away says, whatever it was doing.
QString unavailableText(const RunReport &report, const QString &untriedWhat);

template <class Moves>
FailureLines failures(const Moves &moves, const RunReport &report, bool skipCancelled) {
    FailureLines lines;
    for (qsizetype k = 0; k < static_cast<qsizetype>(report.outcomes.size()); ++k) {
        const StepOutcome &o = report.outcomes[static_cast<size_t>(k)];
        if (o.state == StepState::Renamed || untried(report, o) ||
            (skipCancelled && o.state == StepState::LeftAsItWas && o.error == ECANCELED))
            continue;
        const auto line = [&] {
            return QStringLiteral("%1 → %2: %3")
                .arg(name(moves.from(k)), name(moves.to(k)), stepReason(report, k));
        };
        if (o.state == StepState::Stranded)
            lines.stranded(line());
        else
            lines.other(line);
    }
    return lines;
}

} // namespace report_lines
