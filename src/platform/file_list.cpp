#include "platform/file_list.h"

#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

class PatternMatcher {
public:
    explicit PatternMatcher(const QString &pattern) {
        if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
            m_all = true;
        } else if (pattern.startsWith(QLatin1String("*."))) {
            m_ext = pattern.mid(2);
        } else {
            m_exact = pattern;
        }
    }
    bool matches(const QString &name) const {
        if (m_all)
            return true;
        if (!m_exact.isNull())
            return name.compare(m_exact, Qt::CaseInsensitive) == 0;
        const auto dot = name.lastIndexOf(QLatin1Char('.'));
        const QStringView ext = dot < 0 ? QStringView() : QStringView(name).mid(dot + 1);
        return ext.compare(m_ext, Qt::CaseInsensitive) == 0;
    }

private:
    bool m_all = false;
    QString m_ext;
    QString m_exact;
};

bool isListedFile(int dirFd, const dirent *e) {
    if (e->d_type == DT_REG)
        return true;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return ::fstatat(dirFd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool FileList::refresh() {
    m_entries.clear();
    m_error = 0;
    DIR *dir = ::opendir(encodePath(m_folder).constData());
    if (!dir) {
        m_error = errno;
        return false;
    }
    const PatternMatcher matcher(m_pattern);
    struct Keyed {
        QString key;
        Entry entry;
    };
    std::vector<Keyed> found;
    const int dirFd = ::dirfd(dir);
    for (;;) {
        errno = 0; // readdir says an error only through errno
        const dirent *e = ::readdir(dir);
        if (!e)
            break;
        const QByteArray native(e->d_name);
        if (isHiddenName(native) || !isListedFile(dirFd, e))
            continue;
        QString text = decodeName(native);
        if (!matcher.matches(text))
            continue;
        found.push_back({text.toCaseFolded(), {native, std::move(text)}});
    }
    m_error = errno;
    ::closedir(dir);

    std::sort(found.begin(), found.end(), [](const Keyed &a, const Keyed &b) {
        if (const int c = a.key.compare(b.key); c != 0)
            return c < 0;
        return a.entry.native < b.entry.native;
    });
    m_entries.reserve(found.size());
    for (auto &k : found)
        m_entries.push_back(std::move(k.entry));
    return m_error == 0;
}

} // namespace platform
