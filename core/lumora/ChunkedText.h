// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <functional>

namespace lumora {

// A text handed over a chunk at a time, so that a long one is not held whole once more on its
// way: an editor's document written straight into a response file, a big request decoded
// from UTF-8 into the document as it goes in. The chunks, joined in order, are the text; a
// chunk may end anywhere, even between the two halves of a surrogate pair or of a CR LF.
class ChunkedText {
public:
    using Sink = std::function<void(QStringView)>;
    using Source = std::function<void(const Sink &)>;

    ChunkedText() = default;
    ChunkedText(qsizetype length, Source source) : m_length(length), m_source(std::move(source)) {}
    // A view of the text, which must outlive this object (a parameter's argument does).
    ChunkedText(const QString &text) // NOLINT(google-explicit-constructor)
        : ChunkedText(QStringView(text))
    {
    }
    ChunkedText(QStringView text) // NOLINT(google-explicit-constructor)
        : m_length(text.size()), m_source([text](const Sink &sink) {
              if (!text.isEmpty())
                  sink(text);
          })
    {
    }

    // Valid UTF-8, kept (shared, not copied) and decoded a chunk at a time: for most text half
    // the size of the same text in UTF-16.
    static ChunkedText fromUtf8(const QByteArray &utf8)
    {
        qsizetype length = 0; // UTF-16 units: a unit per lead byte, two for a four-byte character
        for (const char c : utf8) {
            const auto byte = static_cast<unsigned char>(c);
            length += (byte & 0xC0) != 0x80 ? 1 : 0;
            length += byte >= 0xF0 ? 1 : 0;
        }
        return ChunkedText(length, [utf8](const Sink &sink) {
            constexpr qsizetype chunk = 64 * 1024;
            QStringDecoder decoder(QStringConverter::Utf8); // keeps a character cut by a chunk's end
            QString decoded(chunk + 4, Qt::Uninitialized);  // with what the last chunk left
            for (qsizetype start = 0; start < utf8.size(); start += chunk) {
                const QByteArrayView bytes = QByteArrayView(utf8).sliced(start, qMin(chunk, utf8.size() - start));
                const QChar *end = decoder.appendToBuffer(decoded.data(), bytes);
                if (end != decoded.constData())
                    sink(QStringView(decoded.constData(), end));
            }
        });
    }

    // Its length in UTF-16 units.
    qsizetype length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }

    void forEachChunk(const Sink &sink) const
    {
        if (m_source)
            m_source(sink);
    }

    QString toString() const
    {
        QString text;
        text.reserve(m_length);
        forEachChunk([&text](QStringView chunk) { text.append(chunk); });
        return text;
    }

private:
    qsizetype m_length = 0;
    Source m_source;
};

} // namespace lumora
