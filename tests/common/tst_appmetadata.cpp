// SPDX-License-Identifier: MIT
#include "common/AppMetadata.h"

#include <QTest>

using namespace lumora;

// Tests AppMetadata's lookups in the package description: string values come back trimmed, blank
// or non-string values give no value, and the display name falls back from CFBundleDisplayName to
// CFBundleName and then to the process name. Each data-driven test installs its own description
// with setPackageDescription, and cleanup puts back the built-in one captured when the object was
// made, so no row's description leaks into the next row or test.
class AppMetadataTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { AppMetadata::setPackageDescription(m_builtIn); }
    void builtInDescriptionNamesTheApplication();
    void stringTrimsAndRefusesNonText_data();
    void stringTrimsAndRefusesNonText();
    void displayNameFallsBack_data();
    void displayNameFallsBack();

private:
    // Initialised when the test object is constructed, before any slot runs, so it holds the
    // built-in description that cleanup restores.
    const QVariantMap m_builtIn = AppMetadata::packageDescription();
};

void AppMetadataTest::builtInDescriptionNamesTheApplication()
{
    QCOMPARE(AppMetadata::displayName(), QStringLiteral("Lumora"));
    QVERIFY(AppMetadata::string(QStringLiteral("CFBundleShortVersionString")).has_value());
    QCOMPARE(AppMetadata::string(QStringLiteral("CFBundleIdentifier")), QStringLiteral("zq.lumora"));
}

void AppMetadataTest::stringTrimsAndRefusesNonText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("plain") << QVariant(QStringLiteral("1.2")) << std::optional(QStringLiteral("1.2"));
    QTest::newRow("blanks around") << QVariant(QStringLiteral(" \t1.2\n")) << std::optional(QStringLiteral("1.2"));
    // Trimming leaves an empty string, which counts as no value, just as a number does.
    QTest::newRow("only blanks") << QVariant(QStringLiteral(" \n ")) << std::optional<QString>();
    QTest::newRow("number") << QVariant(12) << std::optional<QString>();
    QTest::newRow("missing") << QVariant() << std::optional<QString>();
}

void AppMetadataTest::stringTrimsAndRefusesNonText()
{
    QFETCH(QVariant, value);
    QFETCH(std::optional<QString>, expected);
    QVariantMap description;
    // The missing row leaves the key out of the map rather than storing an invalid QVariant, so it
    // checks a key that is absent.
    if (value.isValid())
        description.insert(QStringLiteral("CFBundleVersion"), value);
    AppMetadata::setPackageDescription(description);
    QCOMPARE(AppMetadata::string(QStringLiteral("CFBundleVersion")), expected);
}

void AppMetadataTest::displayNameFallsBack_data()
{
    QTest::addColumn<QVariantMap>("description");
    QTest::addColumn<QString>("expected");
    const QString display = QStringLiteral("CFBundleDisplayName");
    const QString bundle = QStringLiteral("CFBundleName");
    QTest::newRow("display name") << QVariantMap{{display, QStringLiteral(" Shown ")}, {bundle, QStringLiteral("Pkg")}}
                                  << QStringLiteral("Shown");
    QTest::newRow("blank display name") << QVariantMap{{display, QStringLiteral("  ")}, {bundle, QStringLiteral("Pkg")}}
                                        << QStringLiteral("Pkg");
    // A non-text display name is skipped like a blank one, not converted, so 3 falls through to
    // the bundle name.
    QTest::newRow("display name not text")
        << QVariantMap{{display, 3}, {bundle, QStringLiteral("Pkg")}} << QStringLiteral("Pkg");
    // The kernel truncates process names to 15 bytes.
    QTest::newRow("neither") << QVariantMap{} << QStringLiteral("tst_appmetadata");
}

void AppMetadataTest::displayNameFallsBack()
{
    QFETCH(QVariantMap, description);
    QFETCH(QString, expected);
    AppMetadata::setPackageDescription(description);
    QCOMPARE(AppMetadata::displayName(), expected);
}

QTEST_GUILESS_MAIN(AppMetadataTest)
#include "tst_appmetadata.moc"
