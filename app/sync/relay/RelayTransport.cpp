// SPDX-License-Identifier: MIT
#include "sync/relay/RelayTransport.h"

namespace lumora {

// The match ignores case and the first match wins, in the order headers were added; an absent
// header gives an empty array, the same as an empty value.
QByteArray RelayRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace lumora
