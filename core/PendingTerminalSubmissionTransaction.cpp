// SPDX-License-Identifier: MIT
#include "lumora/PendingTerminalSubmissionTransaction.h"

#include "lumora/Async.h"
#include "lumora/PendingTerminalSubmissionFileIO.h"

#include <QDir>
#include <QFutureWatcher>

namespace lumora {
namespace {

// What the delivery ended with: nothing when it succeeded, else its error; a cancelled
// delivery counts as a failure like any other.
std::exception_ptr deliveryFailure(const QFuture<void> &delivery)
{
    // Waits on a copy because the parameter is const. A future that failed rethrows its exception
    // here, and that exception is returned.
    try {
        QFuture<void>(delivery).waitForFinished(); // rethrows what the delivery failed with
    } catch (...) {
        return std::current_exception();
    }
    // A cancelled future that carried no exception still counts as a failure, described by an
    // Error of its own.
    if (delivery.isCanceled())
        return std::make_exception_ptr(Error(QStringLiteral("The delivery was cancelled.")));
    return nullptr;
}

} // namespace

// The message joins the delivery error with the recovery path in native separators. Both parts are
// also kept separately.
PendingTerminalSubmissionDeliveryError::PendingTerminalSubmissionDeliveryError(const QString &deliveryErrorDescription,
                                                                               const QString &recoveryURL)
    : Error(deliveryErrorDescription + QStringLiteral(" Lumora kept the complete text at ")
            + QDir::toNativeSeparators(recoveryURL) + QStringLiteral(".")),
      m_deliveryErrorDescription(deliveryErrorDescription), m_recoveryURL(recoveryURL)
{
}

// A null clock falls back to the current UTC time, so m_now is always callable.
PendingTerminalSubmissionTransaction::PendingTerminalSubmissionTransaction(const QString &directory, Clock now,
                                                                           CleanupErrorHandler cleanupErrorHandler,
                                                                           QObject *parent)
    : QObject(parent), m_directory(directory),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_cleanupErrorHandler(std::move(cleanupErrorHandler))
{
}

// The record is written before delivery starts, so the text is on disk even if delivery fails. If
// that write throws, the returned future fails and delivery is never called.
QFuture<void> PendingTerminalSubmissionTransaction::perform(const PendingTerminalSubmission &submission,
                                                            Delivery delivery)
{
    async::Promise<void> promise;
    try {
        PendingTerminalSubmissionFileIO::write(submission, m_directory);
    } catch (...) {
        promise.fail(std::current_exception());
        return promise.future();
    }

    QFuture<void> delivering;
    try {
        // A delivery that throws before returning a future is turned into a failed future, so
        // settle handles both kinds of failure the same way.
        delivering = delivery();
    } catch (...) {
        delivering = async::failed<void>(std::current_exception());
    }

    // Holds a copy of the promise so settle can resolve or fail the future that perform returned.
    auto finish = [promise](std::exception_ptr error) mutable {
        if (error)
            promise.fail(error);
        else
            promise.resolve();
    };
    // The watcher is a child of this transaction and deletes itself through deleteLater once
    // finished. With this as the connection context, the slot does not run after the transaction
    // is destroyed.
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, submission, finish] {
        watcher->deleteLater();
        settle(submission, watcher->future(), finish);
    });
    // The future is set only after the connection exists, so a delivery that has already finished
    // still reaches settle.
    watcher->setFuture(delivering);
    return promise.future();
}

// The record is taken by value: settle stamps updatedAt from the clock, then stores it as
// Delivered or as Failed with its error.
void PendingTerminalSubmissionTransaction::settle(PendingTerminalSubmission record, const QFuture<void> &delivery,
                                                  std::function<void(std::exception_ptr)> finish)
{
    const std::exception_ptr failure = deliveryFailure(delivery);
    record.updatedAt = m_now();
    if (!failure) {
        record.state = PendingTerminalSubmission::State::Delivered;
        record.lastError.reset();
        // After a successful delivery, failures to save the receipt or prune old ones are only
        // reported. The caller still sees success because the terminal has the text.
        try {
            PendingTerminalSubmissionFileIO::write(record, m_directory);
            PendingTerminalSubmissionFileIO::pruneDelivered(deliveredRecordsKept, m_directory);
        } catch (...) {
            reportCleanupFailure(
                QStringLiteral(
                    "The terminal received the text, but Lumora could not retain its delivered recovery receipt: ")
                + errorDescription(std::current_exception()));
        }
        finish(nullptr);
        return;
    }

    // On failure the record is saved as Failed with the error text as lastError.
    const QString description = errorDescription(failure);
    record.state = PendingTerminalSubmission::State::Failed;
    record.lastError = description;
    try {
        PendingTerminalSubmissionFileIO::write(record, m_directory);
    } catch (...) {
        reportCleanupFailure(QStringLiteral("Failed to update the terminal recovery file: ")
                             + errorDescription(std::current_exception()));
    }
    // The caller gets a PendingTerminalSubmissionDeliveryError pointing at the record's file, even
    // if the write above failed.
    finish(std::make_exception_ptr(PendingTerminalSubmissionDeliveryError(
        description, PendingTerminalSubmissionFileIO::url(record.id, m_directory))));
}

// Removes the record's file. A failure goes to the cleanup handler instead of being thrown.
void PendingTerminalSubmissionTransaction::cancel(const QUuid &id)
{
    try {
        PendingTerminalSubmissionFileIO::remove(id, m_directory);
    } catch (...) {
        reportCleanupFailure(QStringLiteral("Failed to remove a cancelled terminal recovery file: ")
                             + errorDescription(std::current_exception()));
    }
}

void PendingTerminalSubmissionTransaction::reportCleanupFailure(const QString &message) const
{
    // Without a handler, cleanup failures are silently dropped.
    if (m_cleanupErrorHandler)
        m_cleanupErrorHandler(message);
}

} // namespace lumora
