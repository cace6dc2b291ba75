// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

namespace lumora::QrCodeImage {

// The text's UTF-8 bytes as a QR code (error correction level M), black modules of
// `moduleSize` pixels on white with the standard quiet zone of four modules. A null image
// when the text cannot be encoded (too long for any QR version).
QImage fromText(const QString &text, int moduleSize = 12);

} // namespace lumora::QrCodeImage
