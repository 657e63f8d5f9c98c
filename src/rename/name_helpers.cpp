#include "rename/name_helpers.h"

namespace {

bool isAllowed(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'ñ' || u == u'Ñ' || u == u'-' || u == u'_';
}

} // namespace

QString soloValidos(const QString &text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (isAllowed(c))
            result.append(c);
    }
    return result;
}
