// SPDX-License-Identifier: MIT
#include "sync/pairing/QrCodeImage.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace lumora::QrCodeImage {

QImage fromText(const QString &text, int moduleSize)
{
    // The UTF-8 bytes are encoded as data, version chosen by libqrencode (0 asks for the smallest
    // that fits).
    const QByteArray utf8 = text.toUtf8();
    // Byte mode: the link is read back exactly as these bytes, whatever characters it holds.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char *>(utf8.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    // libqrencode returns null when the data cannot be encoded, and the caller then gets a null
    // image.
    if (!code)
        return {};
    const int quietZone = 4;
    // The quiet zone is on both sides. For a 25-module code at 12 pixels that is (25 + 8) × 12 =
    // 396 pixels square.
    const int side = (code->width + 2 * quietZone) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each libqrencode byte marks a dark module. The other bits are ignored.
            if (code->data[y * code->width + x] & 0x01)
                painter.fillRect((x + quietZone) * moduleSize, (y + quietZone) * moduleSize, moduleSize, moduleSize,
                                 Qt::black);
        }
    }
    return image;
}

} // namespace lumora::QrCodeImage
