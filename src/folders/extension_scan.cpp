#include "folders/extension_scan.h"

#include "platform/native_names.h"

#include <string_view>
#include <unordered_set>

QList<QByteArray> scanExtensions(const platform::FileList &list, const platform::Work *work) {
    QList<QByteArray> found;
    std::unordered_set<std::string_view> seen; // views of the keys in found
    std::string lowered;
    for (qsizetype i = 0; i < list.count(); ++i) {
        if ((i & 4095) == 0 && platform::stopRequested(work))
            return {};
        const QByteArrayView ext = platform::extensionOf(list.nativeName(i));
        std::string_view key;
        QByteArray converted;
        if (platform::isAscii(ext)) { // lower-cased in a reused buffer: no allocation
            lowered.assign(ext.data(), static_cast<size_t>(ext.size()));
            for (char &c : lowered)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            key = lowered;
        } else {
            converted = platform::extensionKey(ext);
            key = std::string_view(converted.constData(), static_cast<size_t>(converted.size()));
        }
        if (seen.contains(key))
            continue;
        found.append(QByteArray(key.data(), static_cast<qsizetype>(key.size())));
        seen.insert(std::string_view(found.back().constData(), key.size()));
    }
    return found;
}
