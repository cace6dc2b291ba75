// SPDX-License-Identifier: MIT
#include "composer/FileDrops.h"

#include <QMimeData>

namespace lumora {

QList<QUrl> droppedFileUrls(const QMimeData *data)
{
    QList<QUrl> files;
    // A null pointer or data without URLs gives an empty list. Non-local URLs are skipped, and the
    // rest keep their order.
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    return files;
}

} // namespace lumora
