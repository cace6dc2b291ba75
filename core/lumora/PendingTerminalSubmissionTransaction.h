// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"
#include "lumora/PendingTerminalSubmission.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

namespace lumora {

// A delivery into a terminal window failed; the text is kept in the recovery file.
class PendingTerminalSubmissionDeliveryError : public Error {
public:
    PendingTerminalSubmissionDeliveryError(const QString &deliveryErrorDescription, const QString &recoveryURL);

    QString deliveryErrorDescription() const { return m_deliveryErrorDescription; }
    QString recoveryURL() const { return m_recoveryURL; }

private:
    QString m_deliveryErrorDescription;
    QString m_recoveryURL;
};

// Brackets one delivery of text into a terminal window with its recovery record: the record
// is written before the delivery starts and settled (delivered, or failed with the reason)
// after it ends. Lives on the main thread; the delivery runs there too.
class PendingTerminalSubmissionTransaction final : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using CleanupErrorHandler = std::function<void(const QString &message)>;
    // Starts the delivery; the returned future finishes when it has ended. It may also throw.
    using Delivery = std::function<QFuture<void>()>;

    static constexpr qsizetype deliveredRecordsKept = 50;

    // `now` defaults to the current time; without a handler, clean-up failures are dropped.
    explicit PendingTerminalSubmissionTransaction(const QString &directory, Clock now = {},
                                                  CleanupErrorHandler cleanupErrorHandler = {},
                                                  QObject *parent = nullptr);

    QString directory() const { return m_directory; }

    // Stores the submission unchanged, runs the delivery and settles the record. The future
    // fails with the storage error when the record cannot be written first (the delivery
    // then never starts), and with PendingTerminalSubmissionDeliveryError when the delivery
    // fails or is cancelled. Failures to settle go to the clean-up handler only.
    QFuture<void> perform(const PendingTerminalSubmission &submission, Delivery delivery);

    // Deletes the record; a failure goes to the clean-up handler.
    void cancel(const QUuid &id);

private:
    void settle(PendingTerminalSubmission record, const QFuture<void> &delivery,
                std::function<void(std::exception_ptr)> finish);
    void reportCleanupFailure(const QString &message) const;

    QString m_directory;
    Clock m_now;
    CleanupErrorHandler m_cleanupErrorHandler;
};

} // namespace lumora
