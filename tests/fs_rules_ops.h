#pragma once

#include "platform/file_ops.h"
#include "platform/native_names.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// What a file system lets a rename do, beyond plain renames.
struct FsRules {
    bool exchange = true;  // RENAME_EXCHANGE
    bool noReplace = true; // RENAME_NOREPLACE
    bool links = true;     // hard links
    // A name in another letter case reaches the same file (FAT, exFAT).
    bool caseInsensitive = false;
    // A renamed file gets a new inode number (exfat-fuse gives one to a file
    // killed in the middle of its rename; FAT numbers files by where their
    // entry lies).
    bool renumbers = false;
    // A renamed file carries the time of the rename (fusefat).
    bool stampsTimes = false;

    const char *describe() const {
        static char text[160];
        std::snprintf(text, sizeof text, "%s, %s, %s, %s%s%s",
                      exchange ? "exchange" : "no exchange",
                      noReplace ? "noreplace" : "no noreplace", links ? "links" : "no links",
                      caseInsensitive ? "case-insensitive" : "case-sensitive",
                      renumbers ? ", new numbers" : "", stampsTimes ? ", stamped times" : "");
        return text;
    }
};

Q_DECLARE_METATYPE(FsRules)

// Plays a file system's rules on a real (case-sensitive) folder, through the
// seam a run and a listing ask the file system by. A file system without
// the flag still says EEXIST for a name taken, as the kernel looks the name
// up before it asks the file system. Where case is ignored it behaves as
// exFAT and FAT do under FUSE: a lookup finds a name in any case, with an
// inode number of its own for each spelling, and the kernel keeps that
// spelling's answer for a while (a second) even once the file has left the
// name under another spelling, save for the fresh lookup of a rename's or a
// link's new name; a rename without replacing onto the file's own other
// case is refused (the name is taken by the file itself); a plain rename
// onto it changes the case; a plain rename onto another file's other case
// replaces that file, as the real thing would (the program must never ask
// for that). The folder is read once, at the first call on it, and then
// changes only through these calls, whatever handle they come by.
class FsRulesOps : public platform::FileOps {
public:
    explicit FsRulesOps(FsRules rules, platform::FileOps &below = platform::systemFileOps())
        : m_rules(rules), m_below(below) {}
    const FsRules &rules() const { return m_rules; }

    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        const int error = rename(dirFd, from, to, flags);
        if (error == 0) {
            marked(dirFd, to);
            if (flags & RENAME_EXCHANGE)
                marked(dirFd, from);
        }
        return error;
    }

private:
    // What the file system does to a file it has just renamed.
    void marked(int dirFd, const char *name) {
        const QByteArray entry = m_rules.caseInsensitive ? stored(dirFd, name) : QByteArray(name);
        if (entry.isNull())
            return;
        if (m_rules.renumbers) {
            // A copy under a scratch name that then takes the entry's place:
            // the same bytes and time, another inode.
            struct stat st {};
            const char *scratch = ".fs-rules-renumbering";
            if (::fstatat(dirFd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                return;
            const int in = ::openat(dirFd, entry.constData(), O_RDONLY | O_CLOEXEC);
            const int out =
                ::openat(dirFd, scratch, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode);
            char buffer[65536];
            for (ssize_t n; in >= 0 && out >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0;)
                if (::write(out, buffer, size_t(n)) != n)
                    break;
            const timespec times[2] = {st.st_atim, st.st_mtim};
            if (out >= 0)
                ::futimens(out, times);
            ::close(in);
            ::close(out);
            ::renameat(dirFd, scratch, dirFd, entry.constData());
        }
        if (m_rules.stampsTimes)
            ::utimensat(dirFd, entry.constData(), nullptr, AT_SYMLINK_NOFOLLOW);
    }

    int rename(int dirFd, const char *from, const char *to, unsigned flags) {
        unsee(to); // the new name is looked up afresh
        if ((flags & RENAME_EXCHANGE) && !m_rules.exchange)
            return EINVAL;
        if ((flags & RENAME_NOREPLACE) && !m_rules.noReplace)
            return taken(dirFd, to) ? EEXIST : EINVAL;
        if (!m_rules.caseInsensitive)
            return m_below.renameat2(dirFd, from, to, flags);
        const QByteArray source = stored(dirFd, from);
        if (source.isNull())
            return ENOENT;
        const QByteArray target = stored(dirFd, to);
        if (flags & RENAME_EXCHANGE)
            return target.isNull() ? ENOENT
                                   : m_below.renameat2(dirFd, source.constData(),
                                                       target.constData(), RENAME_EXCHANGE);
        if (!target.isNull() && (flags & RENAME_NOREPLACE))
            return EEXIST;                          // the file's own other case too
        if (!target.isNull() && target != source) { // another file's name: it is replaced
            if (const int error =
                    m_below.renameat2(dirFd, source.constData(), target.constData(), 0);
                error != 0)
                return error;
            forget(source);
            return moved(dirFd, target, to, 0);
        }
        return moved(dirFd, source, to, flags & RENAME_NOREPLACE);
    }

public:
    int linkat(int dirFd, const char *from, const char *to) override {
        unsee(to);
        if (!m_rules.links)
            return EPERM;
        if (!m_rules.caseInsensitive)
            return m_below.linkat(dirFd, from, to);
        const QByteArray source = stored(dirFd, from);
        if (source.isNull())
            return ENOENT;
        if (!stored(dirFd, to).isNull())
            return EEXIST;
        const int error = m_below.linkat(dirFd, source.constData(), to);
        if (error == 0)
            m_names.insert(QByteArray(key(to)), to);
        return error;
    }
    int unlinkat(int dirFd, const char *name) override {
        if (!m_rules.caseInsensitive)
            return m_below.unlinkat(dirFd, name);
        const QByteArray entry = stored(dirFd, name);
        if (entry.isNull())
            return ENOENT;
        const int error = m_below.unlinkat(dirFd, entry.constData());
        if (error == 0)
            forget(entry);
        return error;
    }
    int lstatat(int dirFd, const char *name, struct stat *st) override {
        if (!m_rules.caseInsensitive || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            return m_below.lstatat(dirFd, name, st);
        const auto seen = m_seen.isEmpty() ? m_seen.cend() : m_seen.constFind(name);
        if (seen != m_seen.cend()) {
            *st = *seen; // what the kernel keeps of this spelling, the file there or not
            return 0;
        }
        const QByteArray entry = stored(dirFd, name);
        if (entry.isNull())
            return ENOENT;
        const int error = m_below.lstatat(dirFd, entry.constData(), st);
        if (error == 0 && entry != name) { // FUSE numbers a file by the name it was asked for
            st->st_ino ^= 0x4000000000000000ull | qHash(QByteArray(name));
            m_seen.insert(name, *st);
        }
        return error;
    }

private:
    // The name the folder holds that `name` reaches; null when none.
    QByteArray stored(int dirFd, const char *name) {
        if (dirFd != m_fd)
            read(dirFd);
        return m_names.value(key(name));
    }
    // The case key of a name, made in place: no allocation a call.
    const QByteArray &key(const char *name) {
        const QByteArrayView view(name);
        if (!platform::isAscii(view))
            return m_key = platform::caseKey(view);
        m_key.resize(view.size());
        std::transform(view.begin(), view.end(), m_key.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        return m_key;
    }
    void unsee(const char *name) {
        if (!m_seen.isEmpty())
            m_seen.remove(QByteArray::fromRawData(name, qsizetype(std::strlen(name))));
    }
    void read(int dirFd) {
        struct stat folder {};
        (void)::fstat(dirFd, &folder);
        m_fd = dirFd;
        if (folder.st_dev == m_folder.st_dev && folder.st_ino == m_folder.st_ino)
            return; // the same folder, through another handle
        m_folder = folder;
        m_names.clear();
        m_seen.clear();
        const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        while (const dirent *e = dir ? ::readdir(dir) : nullptr)
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                m_names.insert(platform::caseKey(e->d_name), e->d_name);
        if (dir)
            ::closedir(dir);
        else if (fd >= 0)
            ::close(fd);
    }
    bool taken(int dirFd, const char *name) {
        struct stat st {};
        return m_rules.caseInsensitive ? !stored(dirFd, name).isNull()
                                       : m_below.lstatat(dirFd, name, &st) == 0;
    }
    void forget(const QByteArray &entry) { m_names.remove(key(entry.constData())); }
    int moved(int dirFd, const QByteArray &source, const char *to, unsigned flags) {
        const int error = m_below.renameat2(dirFd, source.constData(), to, flags);
        if (error == 0) {
            forget(source);
            m_names.insert(QByteArray(key(to)), to);
        }
        return error;
    }

    FsRules m_rules;
    platform::FileOps &m_below;
    int m_fd = -1;
    struct stat m_folder {};
    QHash<QByteArray, QByteArray> m_names; // case key -> the name as stored
    QByteArray m_key;
    // Spellings other than the stored one that a lookup found, as the kernel
    // keeps them.
    QHash<QByteArray, struct stat> m_seen;
};

// Every combination of the rules, for tables of cases.
inline QList<FsRules> everyFsRules() {
    QList<FsRules> all;
    for (int bits = 0; bits < 16; ++bits)
        all.push_back({(bits & 1) == 0, (bits & 2) == 0, (bits & 4) == 0, (bits & 8) != 0});
    return all;
}

// Every combination of the rules of a file system whose inode numbers do
// not last (a camera's card under FUSE, FAT, exFAT): new numbers at every
// rename, with or without a time stamped by it. Such file systems have no
// hard links.
inline QList<FsRules> everyCardRules() {
    QList<FsRules> all;
    for (int bits = 0; bits < 16; ++bits) {
        FsRules rules{(bits & 1) == 0, (bits & 2) == 0, false, (bits & 4) != 0};
        rules.renumbers = true;
        rules.stampsTimes = (bits & 8) != 0;
        all.push_back(rules);
    }
    return all;
}
