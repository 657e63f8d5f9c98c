/*
 * Reduces a typed base name to a small set of characters and recognises the date fields written in
 * braces. One table serves both directions: dateFieldNamed reads a field in any letter case, and
 * dateFieldText writes it back in one fixed spelling. soloValidos joins the two, so cleaning a
 * name already cleaned changes nothing. hasDateFields uses the same lookup.
 */
#include "rename/name_helpers.h"

#include <array>

namespace {

// Plain ranges instead of QChar::isLetter: an accented letter such as "é" is dropped, and so is a
// space.
bool isAllowed(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'ñ' || u == u'Ñ' || u == u'-' || u == u'_';
}

struct FieldName {
    QStringView name;
    DateField field;
};
// dateFieldText takes the first entry of a field, so "día" must stay ahead of "dia" to be the
// spelling written.
constexpr std::array<FieldName, 6> kFieldNames{{{u"fecha", DateField::Date},
                                                {u"hora", DateField::Time},
                                                {u"año", DateField::Year},
                                                {u"mes", DateField::Month},
                                                {u"día", DateField::Day},
                                                {u"dia", DateField::Day}}};

} // namespace

std::optional<DateField> dateFieldNamed(QStringView inside) {
    for (const FieldName &f : kFieldNames)
        if (inside.compare(f.name, Qt::CaseInsensitive) == 0)
            return f.field;
    return std::nullopt;
}

QString dateFieldText(DateField field) {
    for (const FieldName &f : kFieldNames)
        if (f.field == field)
            return QLatin1Char('{') + f.name.toString() + QLatin1Char('}');
    return {};
}

QString soloValidos(const QString &text) {
    QString result;
    result.reserve(text.size());
    // "Foto {FECHA}{x}1" becomes "Foto{fecha}1". An unclosed "{" is dropped alone and the text
    // after it is still read.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('{')) {
            // A closed pair of braces is a field, or dropped whole.
            if (const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1); close > i) {
                if (const auto field =
                        dateFieldNamed(QStringView(text).sliced(i + 1, close - i - 1)))
                    result += dateFieldText(*field);
                i = close;
                continue;
            }
        }
        if (isAllowed(c))
            result.append(c);
    }
    return result;
}

bool hasDateFields(QStringView baseName) {
    for (qsizetype open = baseName.indexOf(QLatin1Char('{')); open >= 0;
         open = baseName.indexOf(QLatin1Char('{'), open + 1)) {
        const qsizetype close = baseName.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            return false;
        if (dateFieldNamed(baseName.sliced(open + 1, close - open - 1)))
            return true;
    }
    return false;
}
