#include "platform/name_store.h"

#include "platform/file_system.h"
#include "platform/huge_pages.h"

#include <cstring>

namespace platform {

NameStore::Id NameStore::add(QByteArrayView name) {
    // Names longer than a length field can say are cut; no file system has them.
    const auto length = static_cast<std::uint16_t>(std::min<qsizetype>(name.size(), 0xffff));
    const Id need = sizeof length + length + 1; // and a NUL, for the system calls
    if (m_used + need > (Id(1) << kBlockBits)) {
        if (m_blockCount == kMaxBlocks)
            qFatal("more file names than a listing can hold");
        // The first block as any memory (a small folder touches little of
        // it); the others on huge pages.
        m_blocks[m_blockCount] = m_blockCount == 0
                                     ? new char[Id(1) << kBlockBits]
                                     : static_cast<char *>(allocateLarge(Id(1) << kBlockBits));
        if (!m_blocks[m_blockCount])
            throw std::bad_alloc();
        ++m_blockCount;
        m_used = 0;
    }
    const Id id = (Id(m_blockCount - 1) << kBlockBits) | m_used;
    char *at = m_blocks[m_blockCount - 1] + m_used;
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, name.data(), length);
    at[sizeof length + length] = '\0';
    m_used += need;
    return id;
}

NameStore::~NameStore() {
    for (size_t b = 0; b < m_blockCount; ++b) {
        if (b == 0)
            delete[] m_blocks[b];
        else
            freeLarge(m_blocks[b], Id(1) << kBlockBits);
    }
}

QString NameStore::text(Id id) const {
    return decodeName(view(id));
}

} // namespace platform
