// SPDX-License-Identifier: MIT
#include "sync/relay/OneAttemptBody.h"

#include <algorithm>
#include <cstring>

namespace lumora {

OneAttemptBody::OneAttemptBody(const QByteArray &bytes, QObject *parent) : QIODevice(parent), m_bytes(bytes)
{
    open(QIODevice::ReadOnly);
}

bool OneAttemptBody::reset()
{
    if (m_bytes.isEmpty() || m_handedOver > 0)
        return false;
    return QIODevice::reset();
}

bool OneAttemptBody::seek(qint64 position)
{
    // Moving forward while the body is read is fine; going back is sending it again.
    return position >= pos() && QIODevice::seek(position);
}

bool OneAttemptBody::wasCutShort() const
{
    return m_handedOver > 0 && m_handedOver < m_bytes.size();
}

qint64 OneAttemptBody::readData(char *data, qint64 maximum)
{
    const qint64 count = std::min(maximum, qint64(m_bytes.size()) - pos());
    if (count <= 0)
        return count == 0 ? 0 : -1;
    std::memcpy(data, m_bytes.constData() + pos(), size_t(count));
    m_handedOver = std::max(m_handedOver, pos() + count);
    return count;
}

} // namespace lumora
