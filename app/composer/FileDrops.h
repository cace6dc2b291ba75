// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

namespace lumora {

// The local file URLs that a drag or a clipboard carries, in order; empty when it carries
// none (text, web links and other items are not files).
QList<QUrl> droppedFileUrls(const QMimeData *data);

} // namespace lumora
